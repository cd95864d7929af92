/*
 * Declares the function that registers this namespace's endpoints on the given Router.
 */
#pragma once
#include "core/http/router.h"

namespace tavolin::registries {

void register_routes(Router& router);

}  // namespace tavolin::registries
