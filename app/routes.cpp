/*
 * Passes the caller's router to the five subsystems in turn, core first and finance last;
 * run_program does this before it builds the server.
 */
#include "app/routes.h"

#include "core/admin/routes.h"
#include "finance/routes.h"
#include "patients/routes.h"
#include "registries/routes.h"
#include "scheduling/routes.h"

namespace tavolin {

void register_all_routes(Router& router) {
    core::register_routes(router);
    registries::register_routes(router);
    patients::register_routes(router);
    scheduling::register_routes(router);
    finance::register_routes(router);
}

}  // namespace tavolin
