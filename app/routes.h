#pragma once
#include "core/http/router.h"

namespace tavolin {

// Every route of the system, subsystem by subsystem.
void register_all_routes(Router& router);

}  // namespace tavolin
