/*
 * Declares the single call that adds the scheduling endpoints to a router.
 */
#pragma once
#include "core/router.h"

namespace tavolin::scheduling {

void register_routes(Router& router);

}  // namespace tavolin::scheduling
