#pragma once
// Procedures and their per-insurer price matrix (procedimentos, procedimento_precos).
//
// A price is kept only when it is given (present and not null, false, 0 or "") and reads as
// a number greater than 0; a price text that does not read as a number ("1,5") fails the
// whole save, which then stores nothing.

#include "core/http/http.h"

namespace tavolin::registries {

// GET /api/procedimentos/detalhes/<int:id>: {dados: the row, precos: one entry per insurer
// (per price row) with convenio_id, convenio_nome and valor or null}; 404 for an id that
// names no procedure.
Response get_proc_detalhes(Request& req);

// POST /api/procedimentos/salvar_completo: inserts or updates the procedure, then replaces
// its prices with the accepted entries of precos_lista, in one transaction. 404 when the id
// names no procedure.
Response save_proc_completo(Request& req);

// GET /api/matriz_precos: {convs, procs, mapa}, mapa keyed "<procedimento_id>_<convenio_id>".
Response get_matriz_precos(Request& req);

// POST /api/matriz_precos/salvar: each entry of alteracoes replaces one cell's price.
Response save_matriz_precos(Request& req);

}  // namespace tavolin::registries
