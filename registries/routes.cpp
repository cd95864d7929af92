/*
 * Ties the HTTP methods and paths of the registries to their handlers: procedures and prices,
 * settings, professionals, document templates, auxiliary tables and insurers. The two routes
 * ending in /publico are added without Access::Session; the others all carry it. The names in
 * angle brackets are the keys by which handlers read the path, such as int_param("id") and
 * text_param("t"), so both sides have to agree.
 */
#include "registries/routes.h"

#include "registries/auxiliaries.h"
#include "registries/insurers.h"
#include "registries/procedures.h"
#include "registries/professionals.h"
#include "registries/settings.h"
#include "registries/templates.h"

namespace tavolin::registries {

void register_routes(Router& r) {
    r.add("GET", "/api/procedimentos/detalhes/<int:id>", get_proc_detalhes, Access::Session);
    r.add("POST", "/api/procedimentos/salvar_completo", save_proc_completo, Access::Session);
    r.add("GET", "/api/config", get_config, Access::Session);
    r.add("GET", "/api/config/publico", get_config_publico);
    r.add("POST", "/api/config/salvar", save_config, Access::Session);
    r.add("DELETE", "/api/profissionais/deletar/<int:id>", deletar_profissional, Access::Session);
    // The generic pattern /api/auxiliares/<t>/deletar/<int:id> also fits this path. del_conv
    // refuses while patients are linked and del_ax does not, so this route has to be the one that
    // answers for convenios.
    r.add("DELETE", "/api/auxiliares/convenios/deletar/<int:id>", del_conv, Access::Session);
    r.add("GET", "/api/profissionais", list_prof, Access::Session);
    r.add("POST", "/api/profissionais/salvar", save_prof, Access::Session);
    r.add("GET", "/api/matriz_precos", get_matriz_precos, Access::Session);
    r.add("POST", "/api/matriz_precos/salvar", save_matriz_precos, Access::Session);
    r.add("GET", "/api/modelos", list_modelos, Access::Session);
    r.add("POST", "/api/modelos/salvar", save_modelo, Access::Session);
    r.add("DELETE", "/api/modelos/deletar/<int:id>", del_modelo, Access::Session);
    r.add("GET", "/api/profissionais/publico", list_prof_publico);
    r.add("GET", "/api/auxiliares/<t>", list_ax, Access::Session);
    r.add("POST", "/api/auxiliares/<t>/salvar", save_ax, Access::Session);
    r.add("DELETE", "/api/auxiliares/<t>/deletar/<int:id>", del_ax, Access::Session);
    r.add("GET", "/api/convenios", list_conv, Access::Session);
    r.add("POST", "/api/convenios/salvar", save_conv, Access::Session);
}

}  // namespace tavolin::registries
