/*
 * Answers the dashboard request over one connection. The handler fills the answer with
 * placeholders, then the queries overwrite them one after another, so an exception midway keeps
 * the figures already computed. All date limits come from a single clock reading and reach the
 * queries as year-first texts, whose alphabetical order is also their order in time.
 */
#include "finance/dashboard.h"

#include <chrono>

#include "core/db/database.h"
#include "core/system/console.h"
#include "core/text/local_time.h"

namespace tavolin::finance {

namespace {

struct Bounds {
    std::string today;        // "%Y-%m-%d"
    std::string day_start;    // today 00:00:00
    std::string day_end;      // today 23:59:59
    std::string month_start;  // first day 00:00:00
    std::string month_end;    // last day 23:59:59
    std::string next_month;   // first day of the next month, "%Y-%m-%d"
    std::string now;
};

// On 2024-12-15 the month runs from "2024-12-01 00:00:00" to "2024-12-31 23:59:59", and next_month
// is "2025-01-01".
Bounds bounds_at(std::chrono::system_clock::time_point t) {
    const CivilTime now = local_civil_time(t);
    CivilTime first = now;
    first.day = 1;
    CivilTime last = now;
    last.day = days_in_month(now.year, now.month);
    // Adding a day's minutes to midnight of the last day lets the date arithmetic carry into the
    // next month, and in December into the next year.
    const CivilTime next = add_minutes({last.year, last.month, last.day, 0, 0, 0}, 24 * 60);
    const std::string today = date_text(now);
    return {today,
            today + " 00:00:00",
            today + " 23:59:59",
            date_text(first) + " 00:00:00",
            date_text(last) + " 23:59:59",
            date_text(next),
            date_time_text(now)};
}

// First column of the first row, or null without rows. An aggregate query without GROUP BY gives
// one row even when nothing matches, so a count then reads 0.
Json scalar(Connection& conn, std::string_view sql, const Params& params) {
    std::vector<Json> rows = conn.execute_values(sql, params);
    return rows.empty() ? Json() : rows.front().front();
}

// Writes straight into the caller's answer, so the order of the queries decides which figures
// survive when one of them throws.
void fill_figures(Connection& conn, const Bounds& b, bool admin, Json& answer) {
    // Comparing a null status with != gives null, which would drop the row, hence the separate IS
    // NULL test. BETWEEN includes both limits.
    constexpr std::string_view kStarting =
        "SELECT COUNT(*) FROM agendamentos WHERE data_hora_inicio BETWEEN ? AND ? "
        "AND (status != 'Cancelado' OR status IS NULL)";
    answer["hoje"] = scalar(conn, kStarting, {b.day_start, b.day_end});
    answer["mes"] = scalar(conn, kStarting, {b.month_start, b.month_end});

    // For other roles these queries are not run at all, and the "---" placeholders stay in the
    // answer.
    if (admin) {
        // Payment days are day texts: every text of the month sorts between its first day
        // and the first day of the next month.
        answer["faturamento"] = scalar(conn,
                                       "SELECT COALESCE(SUM(stored_money(valor_pago)), 0) "
                                       "FROM contas_receber "
                                       "WHERE data_pagamento >= ? AND data_pagamento < ?",
                                       {b.month_start.substr(0, 10), b.next_month});
        // The comparison is strict: with today at 2024-12-15, a pending account due on the 14th
        // counts and one due on the 15th does not.
        answer["pendencias"] = scalar(conn,
                                      "SELECT COUNT(*) FROM contas_receber "
                                      "WHERE status = 'Pendente' AND data_vencimento < ?",
                                      {b.today});
    }

    // "+" keeps the start-time index out of the ordering: walking it from the oldest
    // appointment to find the next eight reads the whole history; the end-time index finds
    // the open ones at once.
    Json proximos = Json::array();
    // Filtering on the end time keeps an appointment that has started but not yet finished in the
    // list.
    for (const Row& row : conn.execute(
             "SELECT a.data_hora_inicio, p.nome AS paciente, pr.nome AS profissional "
             "FROM agendamentos a JOIN pacientes p ON a.paciente_id = p.id "
             "JOIN profissionais pr ON a.profissional_id = pr.id "
             "WHERE a.data_hora_fim > ? "
             "AND (a.status NOT IN ('Cancelado', 'Finalizado') OR a.status IS NULL) "
             "ORDER BY +a.data_hora_inicio ASC LIMIT 8",
             {b.now})) {
        proximos.push_back(row);
    }
    // Assigned only once complete, so a failure while reading leaves the empty placeholder, not a
    // partial list.
    answer["proximos"] = std::move(proximos);

    Json grafico = Json::array();
    // The LEFT JOIN keeps professionals without a speciality, and NULLIF puts them in the same
    // group as those whose speciality has an empty name; that group is labelled "Geral" below.
    for (const Json& group : conn.execute_values(
             "SELECT NULLIF(e.nome, '') AS nome, COUNT(*) AS total FROM agendamentos a "
             "JOIN profissionais pr ON a.profissional_id = pr.id "
             "LEFT JOIN especialidades e ON pr.especialidade_id = e.id "
             "WHERE a.data_hora_inicio BETWEEN ? AND ? AND a.status != 'Cancelado' "
             "GROUP BY NULLIF(e.nome, '') ORDER BY total DESC",
             {b.month_start, b.month_end})) {
        Json entry = Json::object();
        entry["nome"] = group[0].is_null() ? Json("Geral") : group[0];
        entry["total"] = group[1];
        grafico.push_back(std::move(entry));
    }
    answer["grafico"] = std::move(grafico);
}

}  // namespace

Response dash(Request& req) {
    Connection conn = req.db().conectar(true);
    const Bounds bounds = bounds_at(std::chrono::system_clock::now());
    const bool admin = req.user().role == "admin";

    Json answer = Json::object();
    answer["hoje"] = 0;
    answer["mes"] = 0;
    answer["faturamento"] = "---";
    answer["pendencias"] = "---";
    answer["proximos"] = Json::array();
    answer["grafico"] = Json::array();
    try {
        fill_figures(conn, bounds, admin, answer);
    } catch (const std::exception& e) {
        print_line(std::string("Erro Dash: ") + e.what());
    }
    // Reached after a failed query too, since the catch above swallows the exception.
    conn.close();
    return json_reply(answer);
}

}  // namespace tavolin::finance
