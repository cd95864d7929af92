#pragma once
#include "core/http/router.h"

namespace tavolin::scheduling {

void register_routes(Router& router);

}  // namespace tavolin::scheduling
