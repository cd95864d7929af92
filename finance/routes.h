/*
 * Declares the call that adds the finance endpoints to a router.
 */
#pragma once
#include "core/router.h"

namespace tavolin::finance {

void register_routes(Router& router);

}  // namespace tavolin::finance
