/*
 * Lists the open receivables of one insurer and settles a batch of them against the amount the
 * insurer paid. The listing only reads, while the settlement counts, sums, updates and books the
 * shortfall inside one WriteBlock, so its changes take effect together at the commit. A settled
 * row becomes 'Pago' and so drops out of both the listing and a later settlement, which look at
 * 'Pendente' rows alone.
 */
#include "finance/insurer_batch.h"

#include <optional>
#include <stdexcept>
#include <string>

#include "core/db/database.h"
#include "core/db/entry_ids.h"
#include "core/system/console.h"
#include "core/text/date_text.h"
#include "core/text/money.h"
#include "core/text/values.h"

namespace tavolin::finance {

namespace {

// One placeholder per id, each written as `one`, joined by commas: "?, ?" or "(?), (?)".
std::string placeholders(std::size_t count, const char* one) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) text += ", ";
        text += one;
    }
    return text;
}

}  // namespace

Response get_pendentes_convenio(Request& req) {
    const std::string convenio_id = req.arg("convenio_id");
    if (convenio_id.empty()) return rows_reply({});

    Connection conn = req.db().conectar(true);
    const std::optional<Row> insurer =
        conn.fetch_one("SELECT nome FROM convenios WHERE id = ?", {convenio_id});
    // Without an insurer row the name is null and the LIKE holds for no receivable.
    const Json nome = insurer ? (*insurer)["nome"] : Json();
    // With a null name the first condition is null, yet null OR true is true in SQL, so a patient
    // who carries this convenio_id can still bring rows in through the second condition.
    Rows rows = conn.execute(
        "SELECT r.id, r.descricao, r.valor_total, r.data_vencimento, p.nome AS paciente_nome, "
        "r.forma_pagamento FROM contas_receber r JOIN pacientes p ON r.paciente_id = p.id "
        "WHERE r.status = 'Pendente' AND (r.descricao LIKE '%' || ? || '%' OR "
        "(p.convenio_id = ? AND r.forma_pagamento IN ('Convênio', 'Convenio', 'Plano'))) "
        "ORDER BY r.data_vencimento ASC",
        {nome, convenio_id});
    conn.close();
    return rows_reply(rows);
}

Response conciliar_lote(Request& req) {
    const Json body = req.json();
    print_line("💰 DADOS RECEBIDOS: " + text_form(body));
    try {
        const Json valor = value_or(body, "valor_recebido", "0");
        const std::optional<double> net = money_value(valor);
        if (!net || *net < 0) {
            print_line("❌ ERRO AO CONVERTER VALOR: " + text_form(valor));
            return erro_reply("Valor inválido: " + text_form(valor), 400);
        }
        const Json ids = value_or(body, "ids", Json::array());
        const Json sent_day = value_or(body, "data_pagamento", nullptr);
        if (is_empty_value(ids) || is_empty_value(sent_day)) {
            return erro_reply("Dados incompletos", 400);
        }
        std::optional<CivilTime> day;
        if (sent_day.is_string()) {
            day = parse_civil_time(sent_day.get_ref<const std::string&>(), "%Y-%m-%d");
        }
        if (!day) return erro_reply("Data de pagamento inválida", 400);
        if (!ids.is_array()) throw std::invalid_argument("'ids' não é uma lista");
        const std::string dia = date_text(*day);
        // The bound values and the placeholders both come from ids, so their numbers agree; the
        // SQL text holds question marks alone.
        const Params id_params(ids.begin(), ids.end());
        const std::string in_list = "(" + placeholders(ids.size(), "?") + ")";

        // Declared inside the try, so on a throw the block is destroyed before the handler builds
        // its reply. A return ahead of commit() leaves the batch unsettled.
        WriteBlock block(req.db());
        // Only pending receivables count, so a batch sent twice books its shortfall once.
        // Each element of ids counts, repeated ones too.
        const std::int64_t pending =
            block
                .fetch_one("SELECT count(*) AS n FROM (VALUES " + placeholders(ids.size(), "(?)") +
                               ") AS v JOIN contas_receber r ON r.id = v.column1 "
                               "WHERE +r.status = 'Pendente'",
                           id_params)
                ->at("n")
                .get<std::int64_t>();
        if (pending == 0) return erro_reply("Nenhuma conta pendente no lote", 400);

        // Count and sum must be read before the UPDATE, which takes the rows out of 'Pendente'. IN
        // matches a row once: ids 7 and 7 count 2 above but add the amount of 7 once here. The
        // unary + keeps SQLite from using an index on status for this condition.
        const Json sum = block
                             .fetch_one(
                                 "SELECT SUM(stored_money(valor_total)) AS s FROM contas_receber "
                                 "WHERE +status = "
                                 "'Pendente' AND id IN " +
                                     in_list,
                                 id_params)
                             ->at("s");
        // SUM is null when no row has an amount to add; billed is then 0, and since net is not
        // negative no shortfall follows.
        const double billed = sum.is_number() ? sum.get<double>() : 0.0;

        // The day goes first because its placeholder stands before the id list. Receivables close
        // at their full amount, and the part not paid is booked as a payable instead.
        Params update{dia};
        update.insert(update.end(), id_params.begin(), id_params.end());
        block.execute(
            "UPDATE contas_receber SET status = 'Pago', data_pagamento = ?, "
            "valor_pago = valor_total WHERE +status = 'Pendente' AND id IN " +
                in_list,
            update);

        // A batch refused whole (a net of 0) books its whole sum as the shortfall.
        if (*net < billed - 0.05) {
            // With 500 billed, a net of 499.97 does not get here, while 499.90 books the whole
            // 0.10, not just the part beyond 0.05.
            const double shortfall = billed - *net;
            block.execute(
                "INSERT INTO contas_pagar (id, descricao, valor_total, valor_pago, status, "
                "data_vencimento, data_pagamento, categoria, observacoes) "
                "VALUES (?, ?, ?, ?, 'Pago', ?, ?, 'Glosas', ?)",
                {new_entry_id(block.conn()), "Glosa Lote (" + std::to_string(pending) + ")",
                 shortfall, shortfall, dia, dia, "Orig: " + float_text(billed)});
        }
        block.commit();
        return msg_reply("Sucesso!");
    } catch (const std::exception& error) {
        print_line(std::string("🔥 ERRO FATAL NO TORVEN: ") + error.what());
        print_error_trace(std::current_exception());
        return erro_reply(std::string("Erro interno: ") + error.what(), 500);
    }
}

}  // namespace tavolin::finance
