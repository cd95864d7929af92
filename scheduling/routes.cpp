#include "scheduling/routes.h"

#include "scheduling/attendance.h"
#include "scheduling/tv_feed.h"

namespace tavolin::scheduling {

void register_routes(Router& r) {
    r.add("GET", "/api/sala_espera", sala_espera);
    r.add("GET", "/tv", tv_screen);
    r.add("POST", "/api/agenda/status", st_ag, Access::Session);
    r.add("POST", "/api/agenda/iniciar_atendimento_paciente", ini_atend_pac, Access::Session);
    r.add("POST", "/api/agenda/chamar_painel", chamar_painel, Access::Session);
}

}  // namespace tavolin::scheduling
