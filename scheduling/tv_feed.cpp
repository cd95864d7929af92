#include "scheduling/tv_feed.h"

#include "core/admin/files.h"
#include "scheduling/waiting_room.h"

namespace tavolin::scheduling {

Response sala_espera(Request& /*req*/) {
    // The answer bytes were made by the rebuild; a request only copies them.
    const auto list = current_waiting_room();
    return text_reply(list->answer, "application/json");
}

Response tv_screen(Request& req) {
    return send_from_directory(req, req.app().folders.base_dir, "tv.html");
}

}  // namespace tavolin::scheduling
