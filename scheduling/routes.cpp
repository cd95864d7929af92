/*
 * Binds the scheduling handlers to their HTTP methods and paths. The television page and its feed
 * are added without an access argument; every appointment route passes Access::Session.
 */
#include "scheduling/routes.h"

#include "scheduling/agenda.h"
#include "scheduling/attendance.h"
#include "scheduling/calendar.h"
#include "scheduling/tv_feed.h"

namespace tavolin::scheduling {

void register_routes(Router& r) {
    r.add("GET", "/api/sala_espera", sala_espera);
    r.add("GET", "/tv", tv_screen);
    r.add("GET", "/api/agenda", list_ag, Access::Session);
    r.add("POST", "/api/agenda/salvar", save_ag, Access::Session);
    r.add("POST", "/api/agendamento/transferir", tr_ag, Access::Session);
    // The name inside <int:id> must stay "id", because del_ag reads it with int_param("id").
    r.add("DELETE", "/api/agenda/deletar/<int:id>", del_ag, Access::Session);
    r.add("GET", "/api/agenda/calendario", cal_ag, Access::Session);
    r.add("GET", "/api/agenda/resumo_qtd", cal_resumo_qtd, Access::Session);
    r.add("POST", "/api/agenda/status", st_ag, Access::Session);
    r.add("POST", "/api/agenda/iniciar_atendimento_paciente", ini_atend_pac, Access::Session);
    r.add("POST", "/api/agenda/chamar_painel", chamar_painel, Access::Session);
}

}  // namespace tavolin::scheduling
