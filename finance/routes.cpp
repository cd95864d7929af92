/*
 * Connects the finance URLs to their handlers, each with session access. Handlers are plain
 * functions declared in the headers included here, so a new endpoint needs its header and one line
 * below.
 */
#include "finance/routes.h"

#include "finance/accounts.h"
#include "finance/dashboard.h"
#include "finance/insurer_batch.h"
#include "finance/payout.h"
#include "finance/receipt.h"
#include "finance/reports.h"

namespace tavolin::finance {

void register_routes(Router& r) {
    r.add("GET", "/api/financeiro/pendentes_convenio", get_pendentes_convenio, Access::Session);
    r.add("POST", "/api/financeiro/conciliar_lote", conciliar_lote, Access::Session);
    // This pattern also fits the fixed path pendentes_convenio, which is added ahead of it; keep
    // that order.
    r.add("GET", "/api/financeiro/<t>", list_fin, Access::Session);
    r.add("POST", "/api/financeiro/salvar", save_fin, Access::Session);
    r.add("DELETE", "/api/financeiro/deletar/<int:id>", deletar_fin, Access::Session);
    r.add("POST", "/api/baixar_agora", baixa_expressa, Access::Session);
    r.add("GET", "/api/dashboard_stats", dash, Access::Session);
    r.add("POST", "/api/relatorios/gerar", rel, Access::Session);
    r.add("GET", "/api/recibo/<int:ag_id>", gerar_recibo_pdf, Access::Session);
    r.add("POST", "/api/recibo/repasse_v2", gerar_repasse_v2, Access::Session);
}

}  // namespace tavolin::finance
