#pragma once
// The television panel: its page and its feed of today's waiting room.

#include "core/http/http.h"

namespace tavolin::scheduling {

// GET /api/sala_espera: the waiting-room list in memory as a JSON array; never opens the
// database.
Response sala_espera(Request& req);

// GET /tv: tv.html from the program folder; the 404 page when it is missing.
Response tv_screen(Request& req);

}  // namespace tavolin::scheduling
