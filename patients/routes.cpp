/*
 * Ties each HTTP method and path of the patients area, from patient search through the clinical
 * record and print data to dictation, to the function that answers it. It holds no logic of its
 * own: the handlers come from the included headers. Every route but /imagem_corpo is added with
 * Access::Session.
 */
#include "patients/routes.h"

#include "patients/dictation.h"
#include "patients/note_proposal.h"
#include "patients/patients.h"
#include "patients/print_data.h"
#include "patients/records.h"

namespace tavolin::patients {

void register_routes(Router& r) {
    r.add("GET", "/api/pacientes/busca", busca_pacientes, Access::Session);
    r.add("GET", "/api/pacientes", list_pacientes_geral, Access::Session);
    r.add("GET", "/api/pacientes/publico", list_pacientes_publico, Access::Session);
    r.add("POST", "/api/pacientes/salvar", save_pac, Access::Session);
    r.add("DELETE", "/api/pacientes/deletar/<int:id>", deletar_paciente, Access::Session);
    r.add("GET", "/api/prontuario/<int:id>", list_pr, Access::Session);
    r.add("POST", "/api/prontuario/salvar", save_pr, Access::Session);
    r.add("POST", "/api/prontuario/retificar", retificar_pr, Access::Session);
    r.add("GET", "/api/dados_impressao", dados_impressao, Access::Session);
    r.add("GET", "/imagem_corpo", servir_imagem_corpo);
    r.add("POST", "/api/ia/ouvir_medico", ia_ouvir_medico, Access::Session);
    r.add("POST", "/api/ia/analisar_atendimento", analisar_ia, Access::Session);
}

}  // namespace tavolin::patients
