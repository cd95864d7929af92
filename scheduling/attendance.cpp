/*
 * Moves appointments through the day: a status change that can book a finished consultation into
 * the finances, the start of a patient's attendance, and the call to the panel. Each handler
 * checks its input before it opens a WriteBlock, so bad input is answered without a write, then
 * reads and writes inside that block and commits. The waiting room is rebuilt after the commit,
 * because the rebuild reads through a connection of its own. The status change leaves that rebuild
 * for later, while the other two run it before they answer.
 */
#include "scheduling/attendance.h"

#include <optional>

#include "core/db/database.h"
#include "core/text/local_time.h"
#include "core/text/money.h"
#include "core/text/text.h"
#include "core/text/values.h"
#include "finance/handover.h"
#include "scheduling/waiting_room.h"

namespace tavolin::scheduling {

namespace {

using std::chrono::system_clock;

// Used both for the end of the span and for duracao_minutos, so the stored duration and end agree.
constexpr int kWalkInMinutes = 30;

// The page sends no value when the field was left out, null or blank.
bool sends_no_value(const Json& body) {
    // Tested first, since indexing a const Json with a missing key is not allowed.
    if (!body.contains("valor_final")) return true;
    const Json& value = body["valor_final"];
    return value.is_null() ||
           (value.is_string() && strip_space(value.get_ref<const std::string&>()).empty());
}

// Null and numeric 0 mean not yet handed over; any other stored value, even the text "0", counts
// as handed over and blocks a second booking.
bool handed_over(const Json& flag) { return !flag.is_null() && !(flag.is_number() && flag == 0); }

// Takes the professional sent, else the active one with the lowest id, else id 1 when none is
// active.
Json walk_in_professional(WriteBlock& block, const Json& body) {
    if (!is_empty(body, "prof_id")) return body["prof_id"];
    const auto first_active =
        block.fetch_one("SELECT id FROM profissionais WHERE ativo = 1 ORDER BY id LIMIT 1");
    return first_active ? (*first_active)["id"] : Json(1);
}

}  // namespace

// A walk-in at 14:50:20 ends at 15:20:20; one at 23:45:00 ends at 00:15:00 on the next day.
WalkInSpan walk_in_span(system_clock::time_point now) {
    const CivilTime start = local_civil_time(now);
    return {date_time_text(start), date_time_text(add_minutes(start, kWalkInMinutes))};
}

Response st_ag(Request& req) {
    const Json body = req.json();
    const Json status = required(body, "status");
    const Json id = required(body, "id");
    // A null or blank status would read as no status at all and free the slot.
    if (!status.is_string() || strip_space(status.get_ref<const std::string&>()).empty()) {
        return erro_reply("Status inválido", 400);
    }
    const Json forma_pagamento = value_or(body, "forma_pagamento", nullptr);
    const Json status_financeiro = value_or(body, "status_financeiro", "Pendente");
    std::optional<double> valor;
    if (!sends_no_value(body)) {
        valor = money_value(body["valor_final"]);
        if (!valor) return erro_reply("Valor inválido", 400);
    }

    WriteBlock block(req.db());
    // Read before the update, so `valor` here is still the old amount and financeiro_gerado is
    // read in the same block that later sets it.
    const auto appointment = block.fetch_one(
        "SELECT paciente_id, valor, financeiro_gerado FROM agendamentos WHERE id = ?", {id});
    if (!appointment) return erro_reply("Agendamento não encontrado", 404);
    if (valor) {
        block.execute("UPDATE agendamentos SET status = ?, valor = ? WHERE id = ?",
                      {status, *valor, id});
    } else {
        block.execute("UPDATE agendamentos SET status = ? WHERE id = ?", {status, id});
    }
    const double final_value = valor ? *valor : stored_amount((*appointment)["valor"]);
    // The match is exact: "finalizado" is stored as sent but books nothing. With no value sent and
    // 150 stored, 150 is booked; a negative amount changes the status alone and leaves the flag
    // unset, so a later "Finalizado" can still book.
    if (status == "Finalizado" && final_value >= 0 &&
        !handed_over((*appointment)["financeiro_gerado"])) {
        const Json& username = req.user().username;
        finance::book_consultation(
            block.conn(), {.paciente_id = (*appointment)["paciente_id"],
                           .valor = final_value,
                           .forma_pagamento = forma_pagamento,
                           .status_financeiro = status_financeiro,
                           .usuario = username.is_string() ? username.get<std::string>() : "",
                           .now = system_clock::now()});
        // Set in the same transaction as the booking, so a repeated "Finalizado" finds the flag
        // and adds no second receivable.
        block.execute("UPDATE agendamentos SET financeiro_gerado = 1 WHERE id = ?", {id});
    }
    block.commit();
    req.app().rebuild_waiting_room_later();
    return msg_reply("Ok");
}

Response ini_atend_pac(Request& req) {
    const Json body = req.json();
    const Json paciente = value_or(body, "id", nullptr);
    if (is_empty_value(paciente)) return erro_reply("Paciente não encontrado", 404);
    const auto [day_start, day_end] = day_bounds(system_clock::now());

    WriteBlock block(req.db());
    if (!block.fetch_one("SELECT id FROM pacientes WHERE id = ?", {paciente})) {
        return erro_reply("Paciente não encontrado", 404);
    }
    // Both bounds are inclusive. The null test is needed because NOT IN yields null for a null
    // status, which would drop that row.
    const auto open = block.fetch_one(
        "SELECT id FROM agendamentos WHERE paciente_id = ? AND data_hora_inicio BETWEEN ? AND ? "
        "AND (status IS NULL OR status NOT IN ('Cancelado', 'Finalizado')) ORDER BY id LIMIT 1",
        {paciente, day_start, day_end});
    if (open) {
        block.execute("UPDATE agendamentos SET status = 'Em Atendimento' WHERE id = ?",
                      {(*open)["id"]});
    } else {
        const Json professional = walk_in_professional(block, body);
        const WalkInSpan span = walk_in_span(system_clock::now());
        block.execute(
            "INSERT INTO agendamentos (paciente_id, profissional_id, data_hora_inicio, "
            "duracao_minutos, data_hora_fim, status, tipo, observacoes) "
            "VALUES (?, ?, ?, ?, ?, 'Em Atendimento', 'Encaixe', 'Criado via Atendimento')",
            {paciente, professional, span.inicio, kWalkInMinutes, span.fim});
    }
    block.commit();
    atualizar_cache_tv(req.db());
    return msg_reply("Atualizado");
}

Response chamar_painel(Request& req) {
    const Json body = req.json();
    const Json id = value_or(body, "id", nullptr);
    if (is_empty_value(id)) return erro_reply("ID inválido", 400);
    // Taken before the block is opened, so time spent waiting to write does not shift the recorded
    // call.
    const std::string called_at = date_time_text(local_civil_time(system_clock::now()));

    WriteBlock block(req.db());
    block.execute(
        "UPDATE agendamentos SET status = 'Em Atendimento', data_chamada = ? WHERE id = ?",
        {called_at, id});
    // SQLite counts matched rows even when their values stay the same, so calling the same
    // appointment again is not a 404.
    if (block.conn().changes() == 0) return erro_reply("Agendamento não encontrado", 404);
    block.commit();
    atualizar_cache_tv(req.db());
    return msg_reply("Chamado");
}

}  // namespace tavolin::scheduling
