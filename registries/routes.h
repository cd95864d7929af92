/*
 * Declares the one call that adds the registries routes to a router.
 */
#pragma once
#include "core/router.h"

namespace tavolin::registries {

void register_routes(Router& router);

}  // namespace tavolin::registries
