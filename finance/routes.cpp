#include "finance/routes.h"

namespace tavolin::finance {

void register_routes(Router& r) {
    (void)r;
}

}  // namespace tavolin::finance
