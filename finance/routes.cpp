#include "finance/routes.h"

#include "finance/dashboard.h"
#include "finance/reports.h"

namespace tavolin::finance {

void register_routes(Router& r) {
    r.add("GET", "/api/dashboard_stats", dash, Access::Session);
    r.add("POST", "/api/relatorios/gerar", rel, Access::Session);
}

}  // namespace tavolin::finance
