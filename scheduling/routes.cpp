#include "scheduling/routes.h"

#include "scheduling/tv_feed.h"

namespace tavolin::scheduling {

void register_routes(Router& r) {
    r.add("GET", "/api/sala_espera", sala_espera);
    r.add("GET", "/tv", tv_screen);
}

}  // namespace tavolin::scheduling
