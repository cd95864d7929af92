#include "scheduling/calendar.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "core/db/database.h"
#include "core/text/json.h"
#include "core/text/values.h"

namespace tavolin::scheduling {

namespace {

// Rows read per query: the feed holds every appointment ever booked, so rows are held a slice
// at a time and only the answer text grows.
constexpr int kSliceRows = 5000;

std::string_view status_colour(const Json& status) {
    static const std::pair<std::string_view, std::string_view> kColours[] = {
        {"Agendado", "#F59E0B"},  {"Confirmado", "#3B82F6"},     {"Realizado", "#10B981"},
        {"NoShow", "#EF4444"},    {"Em Espera", "#8B5CF6"},      {"Em Atendimento", "#EC4899"},
    };
    if (status.is_string()) {
        for (const auto& [text, colour] : kColours) {
            if (status.get_ref<const std::string&>() == text) return colour;
        }
    }
    return "#6B7280";
}

std::string count_colour(std::int64_t count) {
    if (count > 10) return "#F59E0B";
    if (count > 5) return "#3B82F6";
    return "#10B981";
}

// Appends the appointment event of one row [id, start, end, shown status, patient name], its
// keys in the answer writer's order, to `out`. The feed can hold every appointment ever
// booked, so events are written straight into the answer instead of becoming objects first.
void append_event(std::string& out, const Json& row) {
    const Json& status = row[3];
    const std::string_view colour = status_colour(status);
    out += "{\"backgroundColor\":\"";
    out += colour;
    out += "\",\"borderColor\":\"";
    out += colour;
    out += "\",\"end\":";
    append_answer_json(out, row[2]);
    out += ",\"id\":";
    append_answer_json(out, row[0]);
    out += ",\"start\":";
    append_answer_json(out, row[1]);
    out += ",\"title\":";
    append_answer_json(out, text_form(row[4]) + " (" + text_form(status) + ")");
    out += '}';
}

}  // namespace

Response cal_ag(Request& req) {
    Connection conn = req.db().conectar(true);
    // One read transaction: every slice sees the same committed state.
    conn.execute("BEGIN");
    PiecedBody answer;
    answer.tail() += '[';
    bool first = true;
    for (std::int64_t after = -1;;) {
        const std::vector<Json> rows = conn.execute_values(
            "SELECT a.id, a.data_hora_inicio, a.data_hora_fim, "
            "COALESCE(a.status, 'Agendado'), p.nome "
            "FROM agendamentos a JOIN pacientes p ON a.paciente_id = p.id "
            "WHERE a.status IS NOT 'Cancelado' AND a.id > ? "
            "ORDER BY a.id LIMIT ?",
            {after, kSliceRows});
        for (const Json& row : rows) {
            std::string& out = answer.tail();
            if (!first) out += ',';
            first = false;
            append_event(out, row);
        }
        if (rows.size() < static_cast<std::size_t>(kSliceRows)) break;
        after = rows.back()[0].get<std::int64_t>();
    }
    conn.close();
    answer.tail() += "]\n";
    return pieced_reply(std::move(answer), "application/json");
}

Response cal_resumo_qtd(Request& req) {
    const std::string prof_id = req.arg("prof_id");
    std::string sql =
        "SELECT DATE(data_hora_inicio) AS dia, COUNT(*) AS total FROM agendamentos "
        "WHERE status IS NOT 'Cancelado'";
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
