#include "scheduling/calendar.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "core/database.h"
#include "core/json.h"
#include "core/values.h"

namespace tavolin::scheduling {

namespace {

// Events read per query: the feed holds every appointment ever booked, so the rows and their
// objects are held a slice at a time and only the answer text grows.
constexpr int kSliceRows = 5000;

std::string status_colour(const Json& status) {
    static const std::pair<std::string_view, std::string_view> kColours[] = {
        {"Agendado", "#F59E0B"},  {"Confirmado", "#3B82F6"},     {"Realizado", "#10B981"},
        {"NoShow", "#EF4444"},    {"Em Espera", "#8B5CF6"},      {"Em Atendimento", "#EC4899"},
    };
    if (status.is_string()) {
        for (const auto& [text, colour] : kColours) {
            if (status.get_ref<const std::string&>() == text) return std::string(colour);
        }
    }
    return "#6B7280";
}

std::string count_colour(std::int64_t count) {
    if (count > 10) return "#F59E0B";
    if (count > 5) return "#3B82F6";
    return "#10B981";
}

Json appointment_event(const Row& row) {
    const Json& status = row["status"];
    const std::string colour = status_colour(status);
    return Json{{"id", row["id"]},
                {"title", text_form(row["nome"]) + " (" + text_form(status) + ")"},
                {"start", row["data_hora_inicio"]},
                {"end", row["data_hora_fim"]},
                {"backgroundColor", colour},
                {"borderColor", colour}};
}

// Appends the members of the answer text of `events` (an array) to `out`, comma-separated.
void append_members(std::string& out, const Json& events) {
    if (events.empty()) return;
    const std::string text = answer_json(events);  // "[...]\n"
    if (out.size() > 1) out += ',';
    out.append(text, 1, text.size() - 3);
}

}  // namespace

Response cal_ag(Request& req) {
    Connection conn = req.db().conectar(true);
    // One read transaction: every slice sees the same committed state.
    conn.execute("BEGIN");
    std::string answer = "[";
    for (std::int64_t after = -1;;) {
        Rows rows = conn.execute(
            "SELECT a.id, a.data_hora_inicio, a.data_hora_fim, "
            "COALESCE(a.status, 'Agendado') AS status, p.nome "
            "FROM agendamentos a JOIN pacientes p ON a.paciente_id = p.id "
            "WHERE (a.status <> 'Cancelado' OR a.status IS NULL) AND a.id > ? "
            "ORDER BY a.id LIMIT ?",
            {after, kSliceRows});
        if (rows.empty()) break;
        after = rows.back()["id"].get<std::int64_t>();
        Json events = Json::array();
        for (const Row& row : rows) events.push_back(appointment_event(row));
        append_members(answer, events);
    }
    conn.close();
    answer += "]\n";
    return text_reply(std::move(answer), "application/json");
}

Response cal_resumo_qtd(Request& req) {
    const std::string prof_id = req.arg("prof_id");
    std::string sql =
        "SELECT DATE(data_hora_inicio) AS dia, COUNT(*) AS total FROM agendamentos "
        "WHERE status <> 'Cancelado'";
    Params params;
    if (!prof_id.empty()) {
        sql += " AND profissional_id = ?";
        params.push_back(prof_id);
    }
    sql += " GROUP BY DATE(data_hora_inicio)";
    Connection conn = req.db().conectar(true);
    const Rows days = conn.execute(sql, params);
    conn.close();

    Json events = Json::array();
    for (const Row& day : days) {
        const std::int64_t count = day["total"].get<std::int64_t>();
        const std::string colour = count_colour(count);
        events.push_back(Json{{"title", std::to_string(count) + " agend."},
                              {"start", day["dia"]},
                              {"allDay", true},
                              {"backgroundColor", colour},
                              {"borderColor", colour},
                              {"classNames", Json::array({"evento-contador"})}});
    }
    return json_reply(events);
}

}  // namespace tavolin::scheduling
