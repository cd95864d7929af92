/*
 * Records a finished consultation as a receivable and, if already paid, as a cash entry too. The
 * patient is looked up first because both descriptions carry the name. Both rows are written on
 * the caller's connection, so they stand or fall with its transaction.
 */
#include "finance/handover.h"

#include "core/db/entry_ids.h"
#include "core/text/local_time.h"
#include "core/text/values.h"
#include "finance/cash_book.h"

namespace tavolin::finance {

namespace {

struct Debtor {
    std::string name = "Paciente";
    std::string insurer;  // empty when none
};

// The LEFT JOIN still finds a patient without an insurer; the default name remains only when no
// patient row matches.
Debtor find_debtor(Connection& conn, const Json& paciente_id) {
    Debtor debtor;
    const auto row = conn.fetch_one(
        "SELECT p.nome, c.nome AS convenio FROM pacientes p "
        "LEFT JOIN convenios c ON p.convenio_id = c.id WHERE p.id = ?",
        {paciente_id});
    if (!row) return debtor;
    debtor.name = text_form((*row)["nome"]);
    const Json& insurer = (*row)["convenio"];
    if (!insurer.is_null()) debtor.insurer = text_form(insurer);
    return debtor;
}

}  // namespace

std::int64_t book_consultation(Connection& conn, const ConsultationHandover& handover) {
    const Debtor debtor = find_debtor(conn, handover.paciente_id);
    std::string descricao = "Consulta: " + debtor.name;
    const bool billed_to_insurer =
        handover.forma_pagamento == "Convênio" || handover.forma_pagamento == "Convenio";
    if (!debtor.insurer.empty() && billed_to_insurer) descricao += " (" + debtor.insurer + ")";

    // A JSON value of another type, null included, is unequal to the text, so it counts as unpaid.
    const bool paid = handover.status_financeiro == "Pago";
    const std::string today =
        local_time_text("%Y-%m-%d", std::chrono::system_clock::to_time_t(handover.now));
    // Kept in a variable because the cash row refers back to it and the caller receives it.
    const std::int64_t receivable = new_entry_id(conn);
    // An unpaid receivable gets 0 as its paid amount and a null payment day, which keeps it out of
    // the dashboard's monthly revenue, a sum selected by payment day.
    conn.execute(
        "INSERT INTO contas_receber (id, paciente_id, descricao, valor_total, valor_pago, "
        "data_vencimento, data_pagamento, categoria, status, forma_pagamento, parcelas, "
        "parcela_atual) VALUES (?, ?, ?, ?, ?, ?, ?, 'Consultas', ?, ?, 1, 1)",
        {receivable, handover.paciente_id, descricao, handover.valor, paid ? handover.valor : 0.0,
         today, paid ? Json(today) : Json(), handover.status_financeiro, handover.forma_pagamento});
    if (paid) {
        book_cash_entry(conn, {.tipo = "Entrada",
                               .valor = handover.valor,
                               .descricao = "Recebimento: " + debtor.name,
                               .usuario = handover.usuario,
                               .referencia_id = receivable,
                               .data_hora = cash_time_text(handover.now)});
    }
    return receivable;
}

}  // namespace tavolin::finance
