/*
 * Gives tests two ways into one database: the add_ helpers write rows by SQL, past the checks of
 * the booking route, while book() and move() post JSON through the client. Rows that the route
 * would refuse can thus be set up first and the route then tried against them.
 */
#pragma once
// The fixture of the appointment-book and calendar tests: a logged-in client and rows put
// straight into the tables.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/text/local_time.h"
#include "tests/support/route_test.h"

namespace tavolin::scheduling {

class AgendaTest : public testing::RouteTest {
  protected:
    // Commits before returning, so that the server's own connections can see the row. The id is
    // read from the same connection, since SQLite keeps the last rowid for each connection.
    std::int64_t insert(const std::string& sql, const Params& params = {}) {
        Connection conn = sandbox.db().conectar(false);
        conn.execute(sql, params);
        conn.commit();
        return conn.last_insert_rowid();
    }

    std::int64_t add_patient(const Json& nome = "Ana", const Json& foto = nullptr) {
        return insert("INSERT INTO pacientes (nome, foto) VALUES (?, ?)", {nome, foto});
    }
    std::int64_t add_professional(const Json& nome = "Dra. Rita") {
        return insert("INSERT INTO profissionais (nome) VALUES (?)", {nome});
    }
    // Checks no overlap and stores 30 minutes whatever the start and end say. The Json parameters
    // let a test pass nullptr for a null column.
    std::int64_t add_appointment(const Json& paciente, const Json& prof, const Json& start,
                                 const Json& end, const Json& status = "Agendado") {
        return insert(
            "INSERT INTO agendamentos (paciente_id, profissional_id, data_hora_inicio, "
            "data_hora_fim, duracao_minutos, status) VALUES (?, ?, ?, ?, 30, ?)",
            {paciente, prof, start, end, status});
    }

    // One appointment row by id, every column.
    Row appointment(std::int64_t id) {
        Rows rows = query("SELECT * FROM agendamentos WHERE id = ?", {id});
        // A missing id gives an empty Row, not a failure.
        return rows.empty() ? Row() : rows.front();
    }
    std::int64_t appointment_count() {
        return scalar("SELECT COUNT(*) FROM agendamentos").get<std::int64_t>();
    }

    // A booking body for patient 1 and professional 1 at 2025-03-10 09:00, with `extra` keys
    // added or replaced.
    static Json booking(const Json& extra = Json::object()) {
        Json body = {{"paciente_id", 1}, {"profissional_id", 1}, {"data", "2025-03-10"},
                     {"hora", "09:00"}};
        // A null in `extra` sends the key as null; to leave a key out, erase it from the result.
        for (const auto& [key, value] : extra.items()) body[key] = value;
        return body;
    }
    testing::Reply book(const Json& body) { return client.post_json("/api/agenda/salvar", body); }
    testing::Reply move(const Json& body) {
        return client.post_json("/api/agendamento/transferir", body);
    }

    static std::string today() {
        return date_text(local_civil_time(std::chrono::system_clock::now()));
    }
};

}  // namespace tavolin::scheduling
