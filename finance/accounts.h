#pragma once
// Receivables (contas_receber), payables (contas_pagar) and the cash book (caixa): listing,
// recording in instalments, deleting and the quick settlement.

#include "core/http/http.h"

namespace tavolin::finance {

// GET /api/financeiro/<t>: "caixa" lists the cash book newest first, "receber" the
// receivables with the patient's name as `pessoa`, any other text the payables with
// `fornecedor` as `pessoa`, both by due day. With `mes` and `ano` both given and not empty,
// only the rows of that month (cash time or due day). A `mes` that is not a whole number is
// an uncaught error (500 page); a failing query prints "Erro Fin: " and answers [].
Response list_fin(Request& req);

// POST /api/financeiro/salvar: records an entry as `parc` rows due every 30 days, each of
// valor / parc, with " (k/n)" after the description when there are several; {"msg": "Ok"}.
// 400 without venc or cat, for an instalment count outside 1..360 and for an amount that is
// not a finite number; other errors 500 {"erro": "Erro ao salvar: ..."}, nothing stored.
Response save_fin(Request& req);

// DELETE /api/financeiro/deletar/<int:id>: deletes the row holding the id among the
// receivables, the payables and the cash book, or only in the table that `tabela` names
// ("receber", "pagar", "caixa"; in a JSON body or in the query). 409 {"erro": "Lançamento
// existe em mais de uma tabela"} when several of the tables looked in hold it, 404 when none
// does, 400 {"erro": "Tabela inválida"} for another `tabela`; nothing is deleted then.
Response deletar_fin(Request& req);

// POST /api/baixar_agora: settles account `id` in full today, `valor_pago` and the cash row
// taking its `valor_total` (null for an account without one), then asks for a waiting-room
// rebuild. The account is looked for among the receivables and the payables, or only in
// the table that `tabela` names ("receber", "pagar"; in the body or in the query).
// 409 {"erro": "Lançamento existe em mais de uma tabela"} when both hold the id;
// 404 {"erro": "Conta não encontrada"}; 409 {"erro": "Conta já está paga"} for an account
// already paid; 400 {"erro": "Tabela inválida"}; none of these books anything. Other errors
// 500 {"erro": text}.
Response baixa_expressa(Request& req);

}  // namespace tavolin::finance
