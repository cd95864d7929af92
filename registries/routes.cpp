#include "registries/routes.h"

namespace tavolin::registries {

void register_routes(Router& /*router*/) {}

}  // namespace tavolin::registries
