#pragma once
// Route tests of attendance and status changes: a logged-in client, a process clock three
// hours behind UTC (so local and UTC texts differ), and a count of the rebuilds that the
// status change asks for after its answer (they still run).

#include <atomic>
#include <chrono>
#include <string>

#include "core/text/local_time.h"
#include "tests/support/fixed_time_zone.h"
#include "tests/support/route_test.h"

namespace tavolin::scheduling {

class AttendanceTest : public testing::RouteTest {
  protected:
    void SetUp() override {
        RouteTest::SetUp();
        sandbox.app().rebuild_waiting_room_later =
            [this, real = sandbox.app().rebuild_waiting_room_later] {
                ++later_rebuilds;
                real();
                // What the rebuild would read: the change must be committed by now.
                status_seen_by_rebuild = scalar("SELECT status FROM agendamentos WHERE id = 1");
            };
    }
    static std::string now_text() {
        return date_time_text(local_civil_time(std::chrono::system_clock::now()));
    }
    static std::string today() { return now_text().substr(0, 10); }

    // An appointment of patient 1 with professional 1, starting and ending at `inicio`.
    std::int64_t add_appointment(const std::string& inicio, const Json& status,
                                 const Json& valor = 0) {
        run("INSERT INTO agendamentos (paciente_id, profissional_id, data_hora_inicio, "
            "duracao_minutos, data_hora_fim, status, valor) VALUES (1, 1, ?, 30, ?, ?, ?)",
            {inicio, inicio, status, valor});
        return scalar("SELECT max(id) FROM agendamentos").get<std::int64_t>();
    }
    void add_patient(const std::string& nome, const Json& convenio_id = nullptr) {
        run("INSERT INTO pacientes (nome, convenio_id) VALUES (?, ?)", {nome, convenio_id});
    }

    testing::Reply status(const Json& body) { return client.post_json("/api/agenda/status", body); }

    std::atomic<int> later_rebuilds = 0;
    Json status_seen_by_rebuild;

  private:
    testing::FixedTimeZone zone_{"BRT3"};
};

}  // namespace tavolin::scheduling
