/*
 * Serves eight reports through one handler. rel reads the period and the report's name, finds the
 * matching function in a table and lets it fill two JSON values by reference: lista with the rows
 * and resumo with the totals or chart series. A report that throws is logged, and the answer still
 * carries whatever it had assigned by then, so the order of assignments inside a report shows in
 * the result. Amounts go through stored_money in SQL, and small helpers add up or extract columns
 * from the rows.
 */
#include "finance/reports.h"

#include <algorithm>
#include <functional>
#include <map>
#include <stdexcept>

#include "core/db/database.h"
#include "core/system/console.h"
#include "core/text/date_text.h"
#include "core/text/values.h"

namespace tavolin::finance {

namespace {

// The bounds stay JSON as sent and are bound straight into the queries; only aniversariantes
// parses one.
struct Period {
    Json inicio;
    Json fim;
};

// Refers to the handler's own values, so passing it by copy still writes into the reply.
struct Report {
    Json& lista;
    Json& resumo;
};

// Takes the rows by value and moves each one out, so a caller that has finished with its rows can
// hand them over without a copy.
Json rows_array(Rows rows) {
    Json list = Json::array();
    for (Row& row : rows) list.push_back(std::move(row));
    return list;
}

// A sum that a missing amount does not stop: null counts 0. Over no row it is the integer 0.
Json sum_or_zero(const Json& list, const char* key) {
    Json total = 0;
    for (const Json& row : list) {
        const Json& value = row[key];
        if (value.is_null()) continue;
        // The total stays an integer while the values are integers and turns into a double at the
        // first that is not: null, 10, 2.5 goes 0, 10, 12.5. Counts thus appear in the JSON
        // without a fraction.
        total = total.is_number_integer() && value.is_number_integer()
                    ? Json(total.get<std::int64_t>() + value.get<std::int64_t>())
                    : Json(total.get<double>() + value.get<double>());
    }
    return total;
}

// A sum that has no use for a missing amount: a null fails the report.
Json strict_sum(const Json& list, const char* key) {
    for (const Json& row : list) {
        // Checks the whole column before adding, then leaves the arithmetic to sum_or_zero.
        if (row[key].is_null()) {
            throw std::runtime_error(std::string("a null '") + key + "' cannot be added up");
        }
    }
    return sum_or_zero(list, key);
}

Json subtract(const Json& a, const Json& b) {
    // Two integers give an integer, so a balance of whole numbers keeps the type of its parts;
    // otherwise the result is a double.
    if (a.is_number_integer() && b.is_number_integer()) {
        return a.get<std::int64_t>() - b.get<std::int64_t>();
    }
    return a.get<double>() - b.get<double>();
}

Json column(const Json& list, const char* key) {
    Json values = Json::array();
    // Nulls are kept, so the series has one entry for each row and lines up by position with its
    // labels. column_or_zero keeps the same length but puts 0 for null.
    for (const Json& row : list) values.push_back(row[key]);
    return values;
}

Json column_or_zero(const Json& list, const char* key) {
    Json values = Json::array();
    for (const Json& row : list) values.push_back(row[key].is_null() ? Json(0) : row[key]);
    return values;
}

// An appointment's period day is its start's date as SQLite reads it.
constexpr const char* kStartInPeriod = "DATE(a.data_hora_inicio) BETWEEN ? AND ?";

void agendamentos(Connection& conn, const Period& p, Report r) {
    r.lista = rows_array(conn.execute(
        std::string("SELECT a.data_hora_inicio, pac.nome AS paciente, pr.nome AS profissional, "
                    "a.status, stored_money(a.valor) AS valor FROM agendamentos a "
                    "JOIN pacientes pac ON a.paciente_id = pac.id "
                    "JOIN profissionais pr ON a.profissional_id = pr.id WHERE ") +
            kStartInPeriod + " ORDER BY a.data_hora_inicio ASC",
        {p.inicio, p.fim}));
    // Groups the appointments without the joins above, so one lacking a patient or professional
    // row counts here though lista does not show it. A status with no amount to add has a null
    // total, which sum_or_zero takes as 0.
    const Json groups = rows_array(conn.execute(
        std::string("SELECT a.status, COUNT(*) AS qtd, SUM(stored_money(a.valor)) AS total "
                    "FROM agendamentos a WHERE ") +
            kStartInPeriod + " GROUP BY a.status",
        {p.inicio, p.fim}));
    r.resumo = {{"labels", column(groups, "status")},
                {"data", column(groups, "qtd")},
                {"total_valor", sum_or_zero(groups, "total")},
                {"total_qtd", sum_or_zero(groups, "qtd")}};
}

void financeiro(Connection& conn, const Period& p, Report r) {
    Rows rows = conn.execute(
        "SELECT id, data_vencimento AS data, descricao, categoria, 'Receita' AS tipo, "
        "stored_money(valor_total) AS valor, forma_pagamento, status FROM contas_receber "
        "WHERE data_vencimento BETWEEN ? AND ?",
        {p.inicio, p.fim});
    Rows payables = conn.execute(
        "SELECT id, data_vencimento AS data, descricao, categoria, 'Despesa' AS tipo, "
        "stored_money(valor_total) AS valor, forma_pagamento, status FROM contas_pagar "
        "WHERE data_vencimento BETWEEN ? AND ?",
        {p.inicio, p.fim});
    // Receivables go in first; the stable sort below relies on that order.
    rows.insert(rows.end(), std::make_move_iterator(payables.begin()),
                std::make_move_iterator(payables.end()));
    // Stable: the receivables of a day stay before its payables.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const Row& a, const Row& b) { return a["data"] < b["data"]; });
    // Assigned before the strict sums, so when a null amount stops the report the reply still
    // lists the rows, with an empty resumo.
    r.lista = rows_array(std::move(rows));

    Json receitas = Json::array();
    Json despesas = Json::array();
    for (const Json& row : r.lista) (row["tipo"] == "Receita" ? receitas : despesas).push_back(row);
    const Json receita = strict_sum(receitas, "valor");
    const Json despesa = strict_sum(despesas, "valor");
    // The five categories with the largest receivable totals. Receivables without a category form
    // a group of their own, with a null label.
    const Json categories = rows_array(conn.execute(
        "SELECT categoria, SUM(stored_money(valor_total)) AS total FROM contas_receber "
        "WHERE data_vencimento BETWEEN ? AND ? GROUP BY categoria ORDER BY total DESC LIMIT 5",
        {p.inicio, p.fim}));
    r.resumo = {{"receita", receita},
                {"despesa", despesa},
                {"saldo", subtract(receita, despesa)},
                {"cat_labels", column(categories, "categoria")},
                {"cat_values", column(categories, "total")}};
}

void profissionais(Connection& conn, const Period& p, Report r) {
    // Counts appointments of any status, but only 'Finalizado' ones add to finalizados and
    // faturamento_est. Grouping is by name, so professionals who share a name share a row.
    r.lista = rows_array(conn.execute(
        std::string("SELECT pr.nome AS profissional, COUNT(a.id) AS atendimentos, "
                    "SUM(CASE WHEN a.status = 'Finalizado' THEN 1 ELSE 0 END) AS finalizados, "
                    "SUM(CASE WHEN a.status = 'Finalizado' THEN stored_money(a.valor) ELSE 0 END) "
                    "AS faturamento_est FROM agendamentos a "
                    "JOIN profissionais pr ON a.profissional_id = pr.id WHERE ") +
            kStartInPeriod + " GROUP BY pr.nome ORDER BY faturamento_est DESC",
        {p.inicio, p.fim}));
    r.resumo = {{"labels", column(r.lista, "profissional")},
                {"data_atend", column(r.lista, "atendimentos")},
                {"data_fat", column_or_zero(r.lista, "faturamento_est")}};
}

void repasse(Connection& conn, const Period& p, Report r) {
    // Grouped by id, so namesakes stay apart. The 100.0 forces a real division, as 45 / 100
    // between integers is 0 in SQLite.
    r.lista = rows_array(conn.execute(
        std::string("SELECT pr.nome, stored_percent(pr.comissao) AS comissao, "
                    "COUNT(a.id) AS qtd_atendimentos, "
                    "SUM(stored_money(a.valor)) AS total_produzido, "
                    "SUM(stored_money(a.valor)) * (stored_percent(pr.comissao) / 100.0) "
                    "AS valor_repasse "
                    "FROM agendamentos a JOIN profissionais pr ON a.profissional_id = pr.id "
                    "WHERE a.status = 'Finalizado' AND ") +
            kStartInPeriod + " GROUP BY pr.id",
        {p.inicio, p.fim}));
    const Json produzido = sum_or_zero(r.lista, "total_produzido");
    const Json repasse_total = sum_or_zero(r.lista, "valor_repasse");
    // A professional who produced 1000 at 40 percent adds 400 to total_repasse and leaves 600 in
    // lucro_bruto.
    r.resumo = {{"total_produzido", produzido},
                {"total_repasse", repasse_total},
                {"lucro_bruto", subtract(produzido, repasse_total)}};
}

void fechamento(Connection& conn, const Period& p, Report r) {
    // Goes by the day of payment, not the due day as financeiro does. A batch settled by
    // conciliar_lote appears on both sides on its payment day: the full receivables here and the
    // shortfall among the payables.
    Json groups = rows_array(conn.execute(
        "SELECT forma_pagamento, SUM(stored_money(valor_total)) AS total FROM contas_receber "
        "WHERE status = 'Pago' AND data_pagamento BETWEEN ? AND ? GROUP BY forma_pagamento",
        {p.inicio, p.fim}));
    // An aggregate without GROUP BY returns exactly one row, so reading the first value of the
    // first row below is sound even with no payables; COALESCE makes that value 0.
    std::vector<Json> out = conn.execute_values(
        "SELECT COALESCE(SUM(stored_money(valor_pago)), 0) FROM contas_pagar "
        "WHERE data_pagamento BETWEEN ? AND ?",
        {p.inicio, p.fim});
    r.lista = std::move(groups);
    // SUM skips single nulls, so this throws only for a payment form none of whose amounts can be
    // added. lista is already set by then and stays in the reply.
    const Json entradas = strict_sum(r.lista, "total");
    const Json saidas = out.front().front();
    r.resumo = {{"total_entradas", entradas},
                {"total_saidas", saidas},
                {"saldo_periodo", subtract(entradas, saidas)}};
}

void pacientes(Connection& conn, const Period&, Report r) {
    // "+": reading the table in its own order and sorting it is faster than fetching every
    // row through the name index.
    r.lista = rows_array(conn.execute(
        "SELECT nome, cpf, telefone_principal, email, created_at AS cadastro FROM pacientes "
        "ORDER BY +nome ASC"));
    // The period is not used: the report lists all patients, though rel still requires both days.
    r.resumo = {{"total", static_cast<std::int64_t>(r.lista.size())}};
}

void convenios(Connection& conn, const Period& p, Report r) {
    // The inner joins count only appointments whose patient has an existing insurer, whatever the
    // appointment's status.
    r.lista = rows_array(conn.execute(
        std::string("SELECT c.nome AS convenio, COUNT(a.id) AS atendimentos FROM agendamentos a "
                    "JOIN pacientes pac ON a.paciente_id = pac.id "
                    "JOIN convenios c ON pac.convenio_id = c.id WHERE ") +
            kStartInPeriod + " GROUP BY c.nome ORDER BY atendimentos DESC",
        {p.inicio, p.fim}));
    r.resumo = {{"labels", column(r.lista, "convenio")},
                {"data", column(r.lista, "atendimentos")}};
}

void aniversariantes(Connection& conn, const Period& p, Report r) {
    if (!p.inicio.is_string()) throw std::invalid_argument("the first day must be a text");
    const std::optional<CivilTime> day =
        parse_civil_time(p.inicio.get_ref<const std::string&>(), "%Y-%m-%d");
    if (!day) {
        throw std::invalid_argument("time data '" + p.inicio.get<std::string>() +
                                    "' does not match format '%Y-%m-%d'");
    }
    // Only the month of the first day matters; the last day and the year are ignored. "2025-03-15"
    // gives "03", the two-digit form that strftime('%m') returns. resumo stays an empty object.
    const std::string month = date_text(*day).substr(5, 2);
    r.lista = rows_array(conn.execute(
        "SELECT nome, strftime('%d/%m', data_nascimento) AS dia, telefone_principal "
        "FROM pacientes WHERE strftime('%m', data_nascimento) = ? "
        "ORDER BY strftime('%d', data_nascimento) ASC",
        {month}));
}

using ReportFn = void (*)(Connection&, const Period&, Report);

// The names are the values that clients send as tipo. The table is built on the first call and
// then reused; a new report needs an entry here and the same signature.
const std::vector<std::pair<std::string, ReportFn>>& reports() {
    static const std::vector<std::pair<std::string, ReportFn>> table = {
        {"agendamentos", agendamentos}, {"financeiro", financeiro},
        {"profissionais", profissionais}, {"repasse", repasse},
        {"fechamento", fechamento},     {"pacientes", pacientes},
        {"convenios", convenios},       {"aniversariantes", aniversariantes},
    };
    return table;
}

}  // namespace

Response rel(Request& req) {
    const Json body = req.json();
    Connection conn = req.db().conectar(true);
    // Read outside the try, so a failure here leaves the handler, while one over tipo is logged
    // and answered with empty results.
    const Period period{required(body, "inicio"), required(body, "fim")};

    Json lista = Json::array();
    Json resumo = Json::object();
    try {
        const Json& tipo = required(body, "tipo");
        for (const auto& [name, run] : reports()) {
            // A tipo that is not a text, or matches no name, runs nothing and gets an empty lista
            // and resumo rather than an error.
            if (tipo == name) {
                run(conn, period, {lista, resumo});
                break;
            }
        }
    } catch (const std::exception& e) {
        print_line(std::string("Erro Rel: ") + e.what());
        print_error_trace(std::current_exception());
    }
    conn.close();
    return json_reply(Json{{"lista", std::move(lista)}, {"resumo", std::move(resumo)}});
}

}  // namespace tavolin::finance
