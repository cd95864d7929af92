#include "patients/routes.h"

namespace tavolin::patients {

void register_routes(Router& r) {
    (void)r;
}

}  // namespace tavolin::patients
