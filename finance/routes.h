/*
 * Declares the one function that registers finance routes on a Router.
 */
#pragma once
#include "core/http/router.h"

namespace tavolin::finance {

void register_routes(Router& router);

}  // namespace tavolin::finance
