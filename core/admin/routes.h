#pragma once
#include "core/http/router.h"

namespace tavolin::core {

// The routes of the application core: pages, files, login, accounts, maintenance.
void register_routes(Router& router);

}  // namespace tavolin::core
