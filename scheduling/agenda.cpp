#include "scheduling/agenda.h"

#include <cstdint>
#include <ctime>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/db/database.h"
#include "core/text/date_text.h"
#include "core/text/json.h"
#include "core/text/local_time.h"
#include "core/text/money.h"
#include "core/text/values.h"
#include "scheduling/waiting_room.h"

namespace tavolin::scheduling {

namespace {

constexpr const char* kStartFormat = "%Y-%m-%d %H:%M";
constexpr const char* kNotFound = "Agendamento não encontrado";
constexpr const char* kNoDuration = "A duração deve ser de pelo menos 1 minuto";

// Beyond this many minutes an end would pass the year 9999.
constexpr std::int64_t kMaxMinutes = 10000LL * 366 * 24 * 60;

// A duration in whole minutes, read by the shared whole-number rule; a boolean is no
// duration. Throws std::invalid_argument for anything else.
std::int64_t whole_minutes(const Json& value) {
    if (value.is_boolean()) {
        throw std::invalid_argument("duração não é um número inteiro: " + text_form(value));
    }
    return whole_number(value);
}

// The local start written as `data` + " " + `hora`. Throws when a key is missing, is not a
// text, or the text does not read as "%Y-%m-%d %H:%M" with nothing after the minutes.
CivilTime start_time(const Json& body) {
    const std::string text = required(body, "data").get<std::string>() + " " +
                             required(body, "hora").get<std::string>();
    const auto start = parse_civil_time(text, kStartFormat);
    if (!start) {
        throw std::invalid_argument("time data '" + text + "' does not match format '" +
                                    kStartFormat + "'");
    }
    return *start;
}

// Start and end as stored, "%Y-%m-%d %H:%M:%S".
struct Slot {
    std::string start;
    std::string end;
};

// The slot of `minutes` (at least 1) from `start`; throws std::overflow_error when its end
// would pass the year 9999.
Slot slot_of(const CivilTime& start, std::int64_t minutes) {
    if (minutes > kMaxMinutes) throw std::overflow_error("date value out of range");
    const CivilTime end = add_minutes(start, minutes);
    if (end.year > 9999) throw std::overflow_error("date value out of range");
    return {date_time_text(start), date_time_text(end)};
}

bool appointment_exists(WriteBlock& block, const Json& id) {
    return block.fetch_one("SELECT 1 FROM agendamentos WHERE id = ?", {id}).has_value();
}

// Another appointment of professional `prof` (bound as sent: "3" matches 3) whose status is
// not exactly "Cancelado" (a null status blocks) and whose times overlap the slot, as
// strict text comparisons: touching slots pass. `own_id`, when given, is left out.
// The end bound leads the index search (professional, end): it reaches only appointments
// ending after the new start, never the years of history before it.
bool slot_taken(WriteBlock& block, const Json& prof, const Slot& slot, const Json* own_id) {
    std::string sql =
        "SELECT 1 FROM agendamentos WHERE profissional_id = ? AND data_hora_fim > ? "
        "AND +data_hora_inicio < ? AND status IS NOT 'Cancelado'";
    Params params{prof, slot.start, slot.end};
    if (own_id) {
        sql += " AND id <> ?";
        params.push_back(*own_id);
    }
    return block.fetch_one(sql + " LIMIT 1", params).has_value();
}

}  // namespace

Response list_ag(Request& req) {
    const std::string today = local_time_text("%Y-%m-%d", std::time(nullptr));
    const std::string inicio = req.arg("inicio", today);
    const std::string fim = req.arg("fim", today);
    const std::string prof_id = req.arg("prof_id");

    std::string sql =
        "SELECT a.*, COALESCE(p.nome, 'Desconhecido') AS paciente, p.foto AS paciente_foto, "
        "COALESCE(pr.nome, 'Desconhecido') AS profissional "
        "FROM agendamentos a "
        "LEFT JOIN pacientes p ON a.paciente_id = p.id "
        "LEFT JOIN profissionais pr ON a.profissional_id = pr.id "
        "WHERE DATE(a.data_hora_inicio) BETWEEN ? AND ?";
    Params params{inicio, fim};
    if (!prof_id.empty()) {
        sql += " AND a.profissional_id = ?";
        params.push_back(prof_id);
    }
    sql += " ORDER BY a.data_hora_inicio ASC";

    // Any range may be asked for: each row goes into the answer as soon as it is read.
    PiecedBody answer;
    answer.tail() += '[';
    bool first = true;
    Connection conn = req.db().conectar(true);
    conn.each_row(sql, params, [&answer, &first](Row& row) {
        std::string& out = answer.tail();
        if (!first) out += ',';
        first = false;
        append_answer_json(out, row);
    });
    conn.close();
    answer.tail() += "]\n";
    return pieced_reply(std::move(answer), "application/json");
}

Response save_ag(Request& req) {
    const Json body = req.json();
    for (const char* key : {"paciente_id", "profissional_id", "data", "hora"}) {
        if (is_empty_value(value_or(body, key, nullptr))) {
            return erro_reply("Campos obrigatórios", 400);
        }
    }
    const CivilTime start = start_time(body);
    const Json duracao = value_or(body, "duracao", 30);
    const std::int64_t minutes = whole_minutes(duracao);
    if (minutes <= 0) return erro_reply(kNoDuration, 400);
    const Slot slot = slot_of(start, minutes);
    const std::optional<Json> price = money_field(body, "valor");
    if (!price) return erro_reply("Valor inválido", 400);

    const Json& prof = body.at("profissional_id");
    Params values{body.at("paciente_id"),
                  prof,
                  slot.start,
                  duracao,
                  slot.end,
                  "Agendado",
                  value_or(body, "tipo", nullptr),
                  value_or(body, "obs", nullptr),
                  value_or(body, "sala_id", nullptr),
                  *price,
                  is_empty(body, "is_tele") ? 0 : 1};
    const Json* id = is_empty(body, "id") ? nullptr : &body.at("id");

    WriteBlock block(req.db());
    if (id && !appointment_exists(block, *id)) return erro_reply(kNotFound, 404);
    if (slot_taken(block, prof, slot, id)) return erro_reply("Horário indisponível", 409);
    if (id) {
        values.push_back(*id);
        block.execute(
            "UPDATE agendamentos SET paciente_id=?, profissional_id=?, data_hora_inicio=?, "
            "duracao_minutos=?, data_hora_fim=?, status=?, tipo=?, observacoes=?, sala_id=?, "
            "valor=?, is_tele=? WHERE id=?",
            values);
    } else {
        block.execute(
            "INSERT INTO agendamentos (paciente_id, profissional_id, data_hora_inicio, "
            "duracao_minutos, data_hora_fim, status, tipo, observacoes, sala_id, valor, "
            "is_tele) VALUES (?,?,?,?,?,?,?,?,?,?,?)",
            values);
    }
    block.commit();
    atualizar_cache_tv(req.db());
    return msg_reply("Ok");
}

Response tr_ag(Request& req) {
    const Json body = req.json();
    const CivilTime start = start_time(body);
    const Json& id = required(body, "id");
    const Json& prof = required(body, "profissional_id");

    WriteBlock block(req.db());
    const auto stored =
        block.fetch_one("SELECT duracao_minutos FROM agendamentos WHERE id = ?", {id});
    if (!stored) return erro_reply(kNotFound, 404);
    const std::int64_t minutes = whole_minutes((*stored)["duracao_minutos"]);
    if (minutes <= 0) return erro_reply(kNoDuration, 400);
    const Slot slot = slot_of(start, minutes);
    if (slot_taken(block, prof, slot, &id)) return erro_reply("Horário Ocupado", 409);
    block.execute(
        "UPDATE agendamentos SET profissional_id=?, data_hora_inicio=?, data_hora_fim=?, "
        "status='Agendado' WHERE id=?",
        {prof, slot.start, slot.end, id});
    block.commit();
    atualizar_cache_tv(req.db());
    return msg_reply("Ok");
}

Response del_ag(Request& req) {
    WriteBlock block(req.db());
    block.execute("DELETE FROM agendamentos WHERE id = ?", {req.int_param("id")});
    block.commit();
    atualizar_cache_tv(req.db());
    return msg_reply("Deletado");
}

}  // namespace tavolin::scheduling
