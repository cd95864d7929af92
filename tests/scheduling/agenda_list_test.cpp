/*
 * Checks what /api/agenda answers: the exact JSON of a row, the joined names, the choice of days
 * and professional, and the order. Rows mostly go in by SQL, since many need null or odd values
 * that a booking cannot produce. listed() reduces an answer to its ids, so one comparison covers
 * both which rows are chosen and how they are sorted. One test also rebuilds the waiting-room feed
 * for a fixed time and reads it without a session.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "scheduling/waiting_room.h"
#include "tests/scheduling/agenda_fixture.h"

namespace tavolin::scheduling {
namespace {

class ListTest : public AgendaTest {
  protected:
    // The ids of the answer, in answer order.
    std::vector<std::int64_t> listed(const std::string& query) {
        const testing::Reply reply = client.get("/api/agenda" + query);
        EXPECT_EQ(reply.status, 200) << query;
        std::vector<std::int64_t> ids;
        for (const Json& row : reply.json()) ids.push_back(row["id"]);
        return ids;
    }
    using Ids = std::vector<std::int64_t>;
};

TEST_F(ListTest, AnswersEveryColumnWithTheNamesJoined) {
    // The patient and the professional each get id 1 in their empty tables, which the insert below
    // counts on.
    add_patient("Ana Lúcia", "fotos/ana.png");
    add_professional("Dr. João");
    insert(
        "INSERT INTO agendamentos (paciente_id, profissional_id, data_hora_inicio, "
        "duracao_minutos, data_hora_fim, status, tipo, sala_id, valor, created_at) VALUES "
        "(1, 1, '2025-03-10 09:00:00', 30, '2025-03-10 09:30:00', 'Agendado', 'Consulta', "
        "NULL, 120.0, '2025-03-01 12:00:00')");
    // The whole body is compared, which pins more than the values: keys in alphabetical order,
    // accented letters as ASCII escapes, 120.0 with its fraction, nulls written out and a closing
    // newline.
    EXPECT_EQ(
        client.get("/api/agenda?inicio=2025-03-10&fim=2025-03-10").body,
        "[{\"created_at\":\"2025-03-01 12:00:00\",\"data_chamada\":null,"
        "\"data_hora_fim\":\"2025-03-10 09:30:00\",\"data_hora_inicio\":\"2025-03-10 09:00:00\","
        "\"duracao_minutos\":30,\"financeiro_gerado\":0,\"id\":1,\"is_tele\":0,"
        "\"motivo_cancelamento\":null,\"observacoes\":null,\"paciente\":\"Ana L\\u00facia\","
        "\"paciente_foto\":\"fotos/ana.png\",\"paciente_id\":1,\"profissional\":\"Dr. Jo\\u00e3o\","
        "\"profissional_id\":1,\"retorno_de_id\":null,\"sala_id\":null,\"status\":\"Agendado\","
        "\"tipo\":\"Consulta\",\"usuario_cancelou\":null,\"valor\":120.0}]\n");
}

// The answer is written in pieces of about 1 MB; an answer of several must read whole.
TEST_F(ListTest, AListOfSeveralMegabytesArrivesWholeAndInOrder) {
    add_patient("Ana");
    // Row i starts 6000 - i minutes after midnight of 1 January, so later ids start earlier: id
    // 6000 at 00:00 and id 1 on 5 January at 03:59, all within the month asked for. The zero blob
    // of 100 bytes prints as 200 characters, which makes the rows long enough for a large answer.
    run("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 6000) "
        "INSERT INTO agendamentos (paciente_id, profissional_id, data_hora_inicio, "
        "data_hora_fim, status, observacoes) SELECT 1, 1, "
        "datetime('2025-01-01', '+' || (6000 - i) || ' minutes'), NULL, 'Agendado', "
        "hex(zeroblob(100)) FROM n");
    const testing::Reply reply = client.get("/api/agenda?inicio=2025-01-01&fim=2025-01-31");
    ASSERT_EQ(reply.status, 200);
    // 2 << 20 is 2 MiB, so the answer has to span more than one piece.
    EXPECT_GT(reply.body.size(), 2u << 20);
    const Json rows = reply.json();
    ASSERT_EQ(rows.size(), 6000u);
    for (std::size_t k = 0; k < rows.size(); ++k) {
        // Order by start is the reverse of the ids: index 0 must be id 6000. ASSERT stops at the
        // first gap or swap, where EXPECT could print thousands of lines.
        ASSERT_EQ(rows[k]["id"], 6000 - static_cast<std::int64_t>(k)) << k;
    }
    EXPECT_TRUE(reply.body.ends_with("}]\n"));
}

// A room id beyond the range of a double is stored as sent, as an infinite real; the day's
// list and the television panel's feed still answer JSON that a page can read.
TEST_F(ListTest, AnInfiniteStoredRoomAnswersNullInTheListAndTheWaitingRoom) {
    add_patient("Ana");
    add_professional("Dr. Rui");
    ASSERT_EQ(book(booking({{"sala_id", "1e400"}})).status, 200);
    ASSERT_EQ(book(booking({{"hora", "10:00"}, {"sala_id", "-1e999"}})).status, 200);
    // Confirms the setup: both values must really be stored as infinite reals, one of each sign,
    // or the checks below would prove nothing.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM agendamentos WHERE typeof(sala_id) = 'real' AND "
                     "abs(sala_id) > 1e308"),
              2);

    // The patient's name of each row, after checking the answer reads and has no room id.
    const auto patients_of = [](const testing::Reply& reply, const char* name_key) {
        EXPECT_EQ(reply.status, 200);
        std::vector<Json> names;
        // The parser takes strict JSON only and throws on a bare infinity, which would fail the
        // test.
        for (const auto& row : nlohmann::json::parse(reply.body)) {
            EXPECT_EQ(row["sala_id"], nullptr);
            names.push_back(row[name_key]);
        }
        return names;
    };
    const std::vector<Json> both{"Ana", "Ana"};
    EXPECT_EQ(patients_of(client.get("/api/agenda?inicio=2025-03-10&fim=2025-03-10"), "paciente"),
              both);

    // The rebuild reads the day of the booking, whatever the hour of the run.
    std::tm noon{};
    // tm_year counts from 1900 and tm_mon from 0, so 2 means March.
    noon.tm_year = 2025 - 1900;
    noon.tm_mon = 2;
    noon.tm_mday = 10;
    noon.tm_hour = 12;
    // Leaves it to mktime to find out whether daylight saving time applies on that day.
    noon.tm_isdst = -1;
    const auto at = std::chrono::system_clock::from_time_t(std::mktime(&noon));
    ::testing::internal::CaptureStdout();
    // The second argument stands in for the clock and returns the fixed noon, so the rebuild picks
    // 10 March 2025 and finds both bookings.
    atualizar_cache_tv(sandbox.db(), [at] { return at; });
    ::testing::internal::GetCapturedStdout();

    testing::Client panel(server.port());  // the panel has no session
    EXPECT_EQ(patients_of(panel.get("/api/sala_espera"), "paciente_nome"), both);
}

TEST_F(ListTest, MissingNamesShowAsUnknown) {
    add_patient(nullptr);        // patient 1 without a name
    add_professional(nullptr);   // professional 1 without a name
    add_appointment(1, 1, "2025-03-10 09:00:00", "2025-03-10 09:30:00");
    // Neither id exists in its table. The row must still be listed, with the same text as a name
    // that is null.
    add_appointment(99, 98, "2025-03-10 10:00:00", "2025-03-10 10:30:00");
    const Json rows = client.get("/api/agenda?inicio=2025-03-10&fim=2025-03-10").json();
    ASSERT_EQ(rows.size(), 2u);
    for (const Json& row : rows) {
        EXPECT_EQ(row["paciente"], "Desconhecido");
        EXPECT_EQ(row["paciente_foto"], nullptr);
        EXPECT_EQ(row["profissional"], "Desconhecido");
    }
}

TEST_F(ListTest, SelectsDaysByTheDatePartOfTheStart) {
    // The rows sit on the edges: one second before 10 March, exactly at its midnight, and at
    // midnight of the 13th. The row at 07:00 is added after the one at 18:00 on the same day, so
    // sorting by id would show up as a wrong order.
    const auto a = add_appointment(1, 1, "2025-03-09 23:59:59", nullptr);
    const auto b = add_appointment(1, 1, "2025-03-10 00:00:00", nullptr, "Cancelado");
    const auto c = add_appointment(1, 2, "2025-03-12 18:00:00", nullptr, nullptr);
    const auto d = add_appointment(1, 1, "2025-03-12 07:00:00", nullptr, "Finalizado");
    const auto e = add_appointment(1, 1, "2025-03-13 00:00:00", nullptr);
    // A null start and one that is no date must not turn up in any of the ranges below.
    add_appointment(1, 1, nullptr, nullptr);
    add_appointment(1, 1, "sem data", nullptr);
    struct Case {
        const char* query;
        std::vector<std::int64_t> ids;
    };
    // Bounds are compared as texts with the date part of the start. An empty start bound lies
    // below every date and an empty end bound leaves nothing. "2025-03" sorts before "2025-03-09",
    // and "2025-3-10" after every "2025-03" day, since 3 is above 0. For the professional, "02"
    // matches 2, an empty value means no filter and "abc" matches nobody.
    const Case cases[] = {
        {"?inicio=2025-03-10&fim=2025-03-12", {b, d, c}},
        {"?inicio=2025-03-09&fim=2025-03-09", {a}},
        {"?inicio=2025-03-12&fim=2025-03-10", {}},
        {"?inicio=&fim=2025-03-10", {a, b}},
        {"?inicio=2025-03-10&fim=", {}},
        {"?inicio=2025-03-10&fim=2025-03-31&prof_id=2", {c}},
        {"?inicio=2025-03-10&fim=2025-03-31&prof_id=02", {c}},
        {"?inicio=2025-03-10&fim=2025-03-31&prof_id=", {b, d, c, e}},
        {"?inicio=2025-03-10&fim=2025-03-31&prof_id=abc", {}},
        // Bounds in other forms are compared as texts too.
        {"?inicio=2025-03&fim=2025-03-12", {a, b, d, c}},
        {"?inicio=2025-03-10&fim=2025-03", {}},
        {"?inicio=2025-03-10&fim=2025-03-12%20", {b, d, c}},
        {"?inicio=2025-3-10&fim=2025-03-31", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(listed(c.query), c.ids) << c.query;
}

TEST_F(ListTest, WithoutParametersListsTodayOfEveryProfessional) {
    const auto mine = add_appointment(1, 1, today() + " 08:00:00", nullptr, "Cancelado");
    const auto theirs = add_appointment(1, 2, today() + " 07:00:00", nullptr);
    add_appointment(1, 1, "2000-01-01 08:00:00", nullptr);
    // The 07:00 row comes first although it was added second, and the cancelled one is listed too.
    // The row from 2000 shows that the missing bounds mean today and not everything.
    EXPECT_EQ(listed(""), (Ids{theirs, mine}));
    EXPECT_EQ(listed("?prof_id=1"), (Ids{mine}));
}

TEST_F(ListTest, NeedsASession) {
    testing::Client anonymous(server.port());
    EXPECT_EQ(anonymous.get("/api/agenda").status, 401);
}

}  // namespace
}  // namespace tavolin::scheduling
