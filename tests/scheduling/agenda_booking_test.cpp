/*
 * Posts bookings and edits to /api/agenda/salvar and checks both the answer and what is left in
 * agendamentos. A typical test builds a body with booking(), sends it with book(), then reads the
 * table back through appointment(), scalar() or snapshot(), so a right status over a wrong row
 * still fails. Where a loop stores several bookings, it either clears the table before each case
 * or gives each booking its own hour, since an earlier row would otherwise turn the next answer
 * into a 409. Literal ids such as 1 and 2 rely on the tables being empty when a test starts.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "tests/scheduling/agenda_fixture.h"

namespace tavolin::scheduling {
namespace {

constexpr const char* kOk = "{\"msg\":\"Ok\"}\n";
constexpr const char* kRequired = "{\"erro\":\"Campos obrigat\\u00f3rios\"}\n";
constexpr const char* kTaken = "{\"erro\":\"Hor\\u00e1rio indispon\\u00edvel\"}\n";
constexpr const char* kNotFound = "{\"erro\":\"Agendamento n\\u00e3o encontrado\"}\n";

using BookingTest = AgendaTest;

// What a booking without its optional keys stores, also over an edited row.
void expect_plain_booking(const Row& row) {
    EXPECT_EQ(row["status"], "Agendado");
    EXPECT_EQ(row["tipo"], nullptr);
    EXPECT_EQ(row["observacoes"], nullptr);
    EXPECT_EQ(row["sala_id"], nullptr);
    // Compared as printed text because Json holds 0 and 0.0 to be equal; the printed form also
    // proves that a real was stored.
    EXPECT_EQ(answer_json(row["valor"]), "0.0\n");
    EXPECT_EQ(row["is_tele"], 0);
}

TEST_F(BookingTest, BooksAnAppointmentWithTheStoredDefaults) {
    const testing::Reply reply = book(booking());
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, kOk);
    // Id 1 is the first row of an empty table, so this also shows that the booking was inserted
    // under a new id.
    const Row row = appointment(1);
    EXPECT_EQ(row["paciente_id"], 1);
    EXPECT_EQ(row["profissional_id"], 1);
    EXPECT_EQ(row["data_hora_inicio"], "2025-03-10 09:00:00");
    EXPECT_EQ(row["duracao_minutos"], 30);
    // The body names no duration, so the default of 30 minutes gives both the column above and
    // this end: 09:00 plus 30 is 09:30.
    EXPECT_EQ(row["data_hora_fim"], "2025-03-10 09:30:00");
    expect_plain_booking(row);
    EXPECT_EQ(row["financeiro_gerado"], 0);
    EXPECT_EQ(row["data_chamada"], nullptr);
    EXPECT_EQ(row["motivo_cancelamento"], nullptr);
    // The value depends on the clock, so only its length is checked: "2025-03-10 09:00:00" has 19
    // characters.
    EXPECT_EQ(row["created_at"].get<std::string>().size(), 19u);
}

TEST_F(BookingTest, StoresTheBodysValuesAsSent) {
    ASSERT_EQ(book(booking({{"paciente_id", "2"},
                            {"profissional_id", "3"},
                            {"tipo", "Retorno"},
                            {"obs", "traz exames"},
                            {"sala_id", 4},
                            {"valor", 150.5}}))
                  .status,
              200);
    const Row row = appointment(1);
    // Sent as the text "2"; had it stayed a text, the printed form would carry quotes.
    EXPECT_EQ(answer_json(row["paciente_id"]), "2\n");  // an integer, by the column's affinity
    EXPECT_EQ(answer_json(row["profissional_id"]), "3\n");
    EXPECT_EQ(row["tipo"], "Retorno");
    EXPECT_EQ(row["observacoes"], "traz exames");
    EXPECT_EQ(row["sala_id"], 4);
    EXPECT_EQ(row["valor"], 150.5);

    // A price sent as null is stored as null, while a missing price key gives the 0.0 that
    // expect_plain_booking() checks. The two must not be merged.
    ASSERT_EQ(book(booking({{"hora", "11:00"}, {"valor", nullptr}})).status, 200);
    EXPECT_EQ(appointment(2)["valor"], nullptr);
}

// The price used to be stored as sent: a text such as "150,50" stayed a text in the REAL
// column and later stopped the appointment's receipt and its month's payout statement.
TEST_F(BookingTest, ThePriceIsReadAsAMoneyAmount) {
    // When both marks occur, the last one is the decimal mark: "R$ 1.234,56" gives 1234.56 and
    // "2,500.00" gives 2500.0. A mark that repeats with no other is grouping, so "1.234.567" is a
    // whole number. Blank texts become 0.0, but null stays null.
    struct Case {
        Json sent;
        Json stored;
    } cases[] = {
        {"150,50", 150.5},
        {"150.50", 150.5},
        {"R$ 1.234,56", 1234.56},
        {"2,500.00", 2500.0},
        {"1,234.56", 1234.56},
        {"12.345.678,9", 12345678.9},
        {"1.234.567", 1234567.0},
        {" 950 ", 950.0},
        {150.5, 150.5},
        {80, 80.0},
        {"", 0.0},
        {"  ", 0.0},
        {nullptr, nullptr},
    };
    // The thirteen cases take the hours 0:00 to 12:00. With the default 30 minutes no two overlap,
    // so the table need not be cleared.
    int hour = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sent.dump());
        const std::string hora = std::to_string(hour++) + ":00";
        ASSERT_EQ(book(booking({{"hora", hora}, {"valor", c.sent}})).status, 200);
        // The highest id is the row just booked.
        const Json stored = scalar("SELECT valor FROM agendamentos ORDER BY id DESC LIMIT 1");
        // Printed forms are compared so that 80 has to come back as 80.0, which a plain Json
        // comparison would not tell from 80.
        EXPECT_EQ(answer_json(stored), answer_json(c.stored));
    }
}

TEST_F(BookingTest, APriceThatDoesNotReadIsRefusedAndNothingIsStored) {
    // Gives the edits below a row with id 1 to aim at, and the snapshot a price that a faulty edit
    // would visibly change.
    ASSERT_EQ(book(booking({{"valor", 99}})).status, 200);
    const std::string before = snapshot("agendamentos");
    // The texts with mixed marks fail on their groups, which are not three digits long: "2,50.0"
    // has a group of two. "inf" is here because common number parsers accept it, and true because
    // it could pass for 1.
    for (const Json& sent :
         {Json("abc"), Json("1 OR 1=1"), Json("1.5,2"), Json("2,50.0"), Json("1,2,3.4"),
          Json("inf"), Json(true), Json::array({1}), Json::object()}) {
        SCOPED_TRACE(sent.dump());
        for (const Json& id : {Json(nullptr), Json(1)}) {  // a booking, then an edit
            // 15:00 is free, so an overlap cannot answer 409 in place of the expected 400. A null
            // id books and id 1 edits, so both paths must check the price before writing.
            auto reply = book(booking({{"id", id}, {"hora", "15:00"}, {"valor", sent}}));
            EXPECT_EQ(reply.status, 400);
            EXPECT_EQ(reply.body, "{\"erro\":\"Valor inv\\u00e1lido\"}\n");
        }
    }
    EXPECT_EQ(snapshot("agendamentos"), before);

    // The same edit path does accept a readable price, so the refusals above came from the values
    // and not from the edit itself.
    ASSERT_EQ(book(booking({{"id", 1}, {"valor", "150,50"}})).status, 200);
    EXPECT_EQ(answer_json(appointment(1)["valor"]), "150.5\n");
}

TEST_F(BookingTest, TelemedicineFlagIsSetByAnyValueThatIsNotEmpty) {
    // Emptiness decides, not meaning: the text "false" is not empty and sets the flag, while the
    // boolean false, 0, "" and null leave it at 0.
    const std::vector<std::pair<Json, int>> cases = {
        {false, 0}, {0, 0}, {"", 0}, {nullptr, 0}, {true, 1}, {"false", 1}, {"sim", 1}, {1, 1}};
    int hour = 8;
    for (const auto& [value, stored] : cases) {
        const std::string hora = std::to_string(hour++) + ":00";
        ASSERT_EQ(book(booking({{"hora", hora}, {"is_tele", value}})).status, 200);
        EXPECT_EQ(scalar("SELECT is_tele FROM agendamentos ORDER BY id DESC LIMIT 1"), stored)
            << value.dump();
    }
    // The key is absent here, which must count like an empty value. The loop used 8:00 to 15:00,
    // so 20:00 is free.
    ASSERT_EQ(book(booking({{"hora", "20:00"}})).status, 200);
    EXPECT_EQ(scalar("SELECT is_tele FROM agendamentos ORDER BY id DESC LIMIT 1"), 0);
}

TEST_F(BookingTest, RefusesAnEmptyRequiredKeyAndStoresNothing) {
    for (const char* key : {"paciente_id", "profissional_id", "data", "hora"}) {
        // An empty value counts as missing whatever its type, so an id of 0 is refused as a
        // required field and not looked up.
        for (const Json& empty : {Json(nullptr), Json(false), Json(0), Json(""), Json::array()}) {
            Json body = booking();
            body[key] = empty;
            const testing::Reply reply = book(body);
            EXPECT_EQ(reply.status, 400) << key << " " << empty.dump();
            EXPECT_EQ(reply.body, kRequired);
        }
        // Dropping the key must give the same answer as sending it empty.
        Json body = booking();
        body.erase(key);
        EXPECT_EQ(book(body).body, kRequired) << key;
    }
    // Checked once after the 24 requests; a single stored row among them would show here.
    EXPECT_EQ(appointment_count(), 0);
}

TEST_F(BookingTest, BodiesThatAreNotAnObjectFail) {
    // Three different failures: valid JSON that is not an object gives 500, a content type other
    // than JSON gives 415, and JSON that breaks off gives 400. Clients can tell them apart by
    // status alone.
    EXPECT_EQ(client.send("POST", "/api/agenda/salvar", "[1]", "application/json").status, 500);
    EXPECT_EQ(client.send("POST", "/api/agenda/salvar", "x=1", "text/plain").status, 415);
    EXPECT_EQ(client.send("POST", "/api/agenda/salvar", "{", "application/json").status, 400);
    EXPECT_EQ(appointment_count(), 0);
}

TEST_F(BookingTest, ReadsTheStartAsYearMonthDayHourMinute) {
    struct Case {
        Json data, hora;
        const char* start;  // nullptr: the request fails with 500
    };
    // Month, day and hour may lack their leading zero and are stored padded, so "2025-3-7" with
    // "9:05" becomes "2025-03-07 09:05:00"; the stored texts sort by time only when padded. The
    // year needs four digits, the day must exist (29 February does in 2024, not in 2025), and
    // seconds, a trailing blank or a JSON number fail.
    const Case cases[] = {
        {"2025-3-7", "9:05", "2025-03-07 09:05:00"},
        {"2024-02-29", "10:00", "2024-02-29 10:00:00"},
        {"2025-12-31", "23:59", "2025-12-31 23:59:00"},
        {"2025-03-07", "00:00", "2025-03-07 00:00:00"},
        {"2025-02-29", "10:00", nullptr},
        {"2025-04-31", "10:00", nullptr},
        {"2025-13-01", "10:00", nullptr},
        {"25-03-07", "10:00", nullptr},
        {"2025-03-07", "09:00:00", nullptr},
        {"2025-03-07", "24:00", nullptr},
        {"2025-03-07", "10:60", nullptr},
        {"2025-03-07", "10:00 ", nullptr},
        {"2025/03/07", "10:00", nullptr},
        {"2025-03-07", "10h00", nullptr},
        {20250307, "10:00", nullptr},
        {"2025-03-07", 10, nullptr},
    };
    for (const Case& c : cases) {
        // The queries below have no WHERE clause, so the table may hold nothing but this case's
        // row.
        run("DELETE FROM agendamentos");
        const testing::Reply reply = book(booking({{"data", c.data}, {"hora", c.hora}}));
        const std::string label = c.data.dump() + " " + c.hora.dump();
        if (c.start) {
            EXPECT_EQ(reply.status, 200) << label;
            EXPECT_EQ(scalar("SELECT data_hora_inicio FROM agendamentos"), c.start) << label;
        } else {
            EXPECT_EQ(reply.status, 500) << label;
            EXPECT_EQ(appointment_count(), 0) << label;
        }
    }
}

TEST_F(BookingTest, ConvertsTheDurationToWholeMinutes) {
    struct Case {
        Json duracao;
        int status;
        const char* end;  // for 200
        // Null here means that the stored duration is not checked for that case.
        Json stored;      // duracao_minutos for 200
    };
    // Numbers and texts are read differently. A number is cut to whole minutes, so 45.9 ends at
    // 09:45 and 0.5 becomes 0, which is refused with 400. A text must be a whole number, blanks
    // around it allowed, so "45.5" fails with 500. Values that read but are below 1 give 400;
    // those that do not read or do not fit give 500.
    const Case cases[] = {
        {"45", 200, "2025-03-10 09:45:00", 45},
        {45, 200, "2025-03-10 09:45:00", 45},
        {45.9, 200, "2025-03-10 09:45:00", 45.9},
        {" 50 ", 200, "2025-03-10 09:50:00", nullptr},
        {"abc", 500, nullptr, nullptr},
        {"45.5", 500, nullptr, nullptr},
        {"", 500, nullptr, nullptr},
        {true, 500, nullptr, nullptr},
        {nullptr, 500, nullptr, nullptr},
        {Json::array({45}), 500, nullptr, nullptr},
        {0, 400, nullptr, nullptr},
        {"0", 400, nullptr, nullptr},
        {-30, 400, nullptr, nullptr},
        {0.5, 400, nullptr, nullptr},
        {"-5", 400, nullptr, nullptr},
        {"99999999999999999999", 500, nullptr, nullptr},
        {1e300, 500, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        run("DELETE FROM agendamentos");
        const testing::Reply reply = book(booking({{"duracao", c.duracao}}));
        EXPECT_EQ(reply.status, c.status) << c.duracao.dump();
        if (c.status == 200) {
            EXPECT_EQ(scalar("SELECT data_hora_fim FROM agendamentos"), c.end) << c.duracao.dump();
            // For 45.9 the end is worked out from 45 minutes while the column keeps 45.9, so the
            // end cannot be recomputed exactly from the stored duration.
            if (!c.stored.is_null()) {
                EXPECT_EQ(scalar("SELECT duracao_minutos FROM agendamentos"), c.stored);
            }
        } else {
            EXPECT_EQ(appointment_count(), 0) << c.duracao.dump();
        }
        if (c.status == 400) {
            EXPECT_EQ(reply.body,
                      "{\"erro\":\"A dura\\u00e7\\u00e3o deve ser de pelo menos 1 minuto\"}\n");
        }
    }
}

TEST_F(BookingTest, TheEndIsWallClockMinutesAfterTheStart) {
    struct Case {
        const char* data;
        const char* hora;
        int duracao;
        const char* end;
    };
    // Covers the carry into the next day, month and year, and both kinds of February: 23:30 plus
    // 60 minutes lands on 1 March in 2023 and on 29 February in 2024. 1500 minutes are 25 hours.
    // The last case adds 31 days to 31 March and must still read 12:00.
    const Case cases[] = {
        {"2025-03-10", "23:45", 30, "2025-03-11 00:15:00"},
        {"2024-12-31", "23:50", 20, "2025-01-01 00:10:00"},
        {"2023-02-28", "23:30", 60, "2023-03-01 00:30:00"},
        {"2024-02-28", "23:30", 60, "2024-02-29 00:30:00"},
        {"2025-03-10", "09:00", 1500, "2025-03-11 10:00:00"},
        {"2025-03-31", "12:00", 60 * 24 * 31, "2025-05-01 12:00:00"},
    };
    for (const Case& c : cases) {
        run("DELETE FROM agendamentos");
        ASSERT_EQ(book(booking({{"data", c.data}, {"hora", c.hora}, {"duracao", c.duracao}}))
                      .status,
                  200);
        EXPECT_EQ(scalar("SELECT data_hora_fim FROM agendamentos"), c.end) << c.data << c.hora;
    }
    // Past the last representable year the end cannot be written.
    run("DELETE FROM agendamentos");
    // 23:50 plus 20 minutes would fall in the year 10000, which the four-digit year of the stored
    // form cannot hold.
    EXPECT_EQ(book(booking({{"data", "9999-12-31"}, {"hora", "23:50"}, {"duracao", 20}})).status,
              500);
    // This count fits a signed 64-bit integer, but its seconds would not. The request has to fail
    // instead of storing a wrapped end.
    EXPECT_EQ(book(booking({{"duracao", 9000000000000000000}})).status, 500);
    EXPECT_EQ(appointment_count(), 0);
}

// The existing appointment: professional 3, 2025-03-10 10:00 to 10:30.
struct OverlapCase {
    const char* label;
    const char* existing_status;  // nullptr: a null status
    // Json and not int, so that a case can send the id as a text.
    Json prof;
    const char* hora;
    int duracao;
    int status;
};

TEST_F(BookingTest, RefusesOnlyAnOverlapWithALiveAppointmentOfTheSameProfessional) {
    // Two bookings collide when each starts before the other ends, so touching ones do not: 09:30
    // plus 30 minutes ends at 10:00 and is accepted, while 09:01 plus 60 ends at 10:01 and is
    // refused. Only the exact text "Cancelado" frees a slot; a null status, other case or a
    // trailing blank still blocks. The professional is compared as a number, so "03" meets 3.
    const OverlapCase cases[] = {
        {"touching before", "Agendado", 3, "09:30", 30, 200},
        {"touching after", "Agendado", 3, "10:30", 30, 200},
        {"partial, start inside", "Agendado", 3, "10:15", 30, 409},
        {"partial, end inside", "Agendado", 3, "09:45", 30, 409},
        {"around", "Agendado", 3, "09:30", 90, 409},
        {"inside", "Agendado", 3, "10:10", 10, 409},
        {"the same slot", "Agendado", 3, "10:00", 30, 409},
        {"one minute into it", "Agendado", 3, "09:01", 60, 409},
        {"over Cancelado", "Cancelado", 3, "10:00", 30, 200},
        {"over a null status (an older database)", nullptr, 3, "10:00", 30, 409},
        {"over NoShow", "NoShow", 3, "10:00", 30, 409},
        {"over Finalizado", "Finalizado", 3, "10:00", 30, 409},
        {"over Em Atendimento", "Em Atendimento", 3, "10:00", 30, 409},
        {"over cancelado in lower case", "cancelado", 3, "10:00", 30, 409},
        {"over Cancelado with a blank", "Cancelado ", 3, "10:00", 30, 409},
        {"another professional", "Agendado", 4, "10:00", 30, 200},
        {"professional as the text 3", "Agendado", "3", "10:00", 30, 409},
        {"professional as the text 03", "Agendado", "03", "10:00", 30, 409},
    };
    for (const OverlapCase& c : cases) {
        run("DELETE FROM agendamentos");
        // The null pointer has to be turned into a Json null by hand; building a Json text from it
        // would read through a null pointer.
        const Json status = c.existing_status ? Json(c.existing_status) : Json(nullptr);
        add_appointment(1, 3, "2025-03-10 10:00:00", "2025-03-10 10:30:00", status);
        // The same patient and room as the existing appointment: only the professional counts.
        const testing::Reply reply = book(booking(
            {{"profissional_id", c.prof}, {"hora", c.hora}, {"duracao", c.duracao}}));
        EXPECT_EQ(reply.status, c.status) << c.label;
        // Two rows are the existing appointment and the new one; a refusal must leave the existing
        // one alone.
        EXPECT_EQ(appointment_count(), c.status == 200 ? 2 : 1) << c.label;
        if (c.status == 409) {
            EXPECT_EQ(reply.body, kTaken) << c.label;
        }
    }
}

TEST_F(BookingTest, AppointmentsWithoutAStartOrEndNeverBlock) {
    // One row starts at 08:00 without an end, the other ends at 23:00 without a start. If a
    // missing bound were taken as open, both would cover the 09:00 booking and give 409.
    insert("INSERT INTO agendamentos (profissional_id, data_hora_inicio, status) "
           "VALUES (1, '2025-03-10 08:00:00', 'Agendado')");
    insert("INSERT INTO agendamentos (profissional_id, data_hora_fim, status) "
           "VALUES (1, '2025-03-10 23:00:00', 'Agendado')");
    EXPECT_EQ(book(booking()).status, 200);
}

TEST_F(BookingTest, ARefusalWritesNothingAndRebuildsNothing) {
    add_appointment(1, 1, "2025-03-10 09:00:00", "2025-03-10 09:30:00");
    const std::string before = snapshot("agendamentos");
    ::testing::internal::CaptureStdout();
    // Three ways to be refused: a taken slot, an empty date and a zero duration. The statuses are
    // kept in variables and checked after the capture ends, because a failure message printed
    // during it would land in the captured text.
    const int taken = book(booking()).status;
    const int required = book(booking({{"data", ""}})).status;
    const int zero = book(booking({{"duracao", 0}})).status;
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(taken, 409);
    EXPECT_EQ(required, 400);
    EXPECT_EQ(zero, 400);
    // The silence on standard output is how the test sees that no rebuild ran.
    EXPECT_EQ(out, "");
    EXPECT_EQ(snapshot("agendamentos"), before);
}

TEST_F(BookingTest, TheFeedShowsABookingWhenItsAnswerArrives) {
    // Gets id 1, the patient that booking() names, so that the feed has a name to show.
    add_patient("Bruna");
    ASSERT_EQ(book(booking({{"data", today()}, {"hora", "23:00"}})).status, 200);
    // Read at once, with no waiting or retry: the feed must already be rebuilt when the booking's
    // answer is sent. A rebuild moved behind the answer would make this fail now and then.
    const Json feed = client.get("/api/sala_espera").json();
    ASSERT_EQ(feed.size(), 1u);
    EXPECT_EQ(feed[0]["paciente_nome"], "Bruna");
    EXPECT_EQ(feed[0]["data_hora_inicio"], today() + " 23:00:00");
}

TEST_F(BookingTest, AnEditRewritesTheBookingAndKeepsTheFlagsAndTimes) {
    // Fills the optional columns with values that differ from the defaults, so that each reset and
    // each kept value below can be seen.
    const auto id = insert(
        "INSERT INTO agendamentos (paciente_id, profissional_id, data_hora_inicio, "
        "duracao_minutos, data_hora_fim, status, tipo, observacoes, sala_id, valor, "
        "financeiro_gerado, data_chamada, is_tele, created_at) VALUES (1, 1, "
        "'2025-03-10 09:00:00', 30, '2025-03-10 09:30:00', 'Finalizado', 'Retorno', 'obs', "
        "2, 100.0, 1, '2025-03-10 09:05:00', 1, '2025-03-01 12:00:00')");
    // Same professional and time: the appointment does not collide with itself.
    const testing::Reply reply = book(booking({{"id", id}, {"paciente_id", 5}}));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, kOk);
    EXPECT_EQ(appointment_count(), 1);
    const Row row = appointment(id);
    EXPECT_EQ(row["paciente_id"], 5);
    // An edit replaces the whole form. Optional keys left out go back to their defaults, so
    // "Finalizado" becomes "Agendado" again, the price drops from 100.0 to 0.0 and the room is
    // cleared. A page must send all the values it wants to keep.
    expect_plain_booking(row);
    // These three columns are not part of the form and must survive the edit.
    EXPECT_EQ(row["financeiro_gerado"], 1);
    EXPECT_EQ(row["data_chamada"], "2025-03-10 09:05:00");
    EXPECT_EQ(row["created_at"], "2025-03-01 12:00:00");

    // The id as a text names the same row; an overlap with another appointment is refused.
    add_appointment(1, 1, "2025-03-10 10:00:00", "2025-03-10 10:30:00");
    EXPECT_EQ(book(booking({{"id", std::to_string(id)}, {"hora", "09:15"}})).status, 200);
    EXPECT_EQ(appointment(id)["data_hora_fim"], "2025-03-10 09:45:00");
    // 09:45 plus 30 minutes ends at 10:15, inside the other appointment. An edit leaves only its
    // own row out of the overlap check.
    EXPECT_EQ(book(booking({{"id", id}, {"hora", "09:45"}})).body, kTaken);
    EXPECT_EQ(appointment(id)["data_hora_inicio"], "2025-03-10 09:15:00");
}

TEST_F(BookingTest, AnEditOfAMissingAppointmentIsRefused) {
    add_appointment(1, 1, "2025-03-10 09:00:00", "2025-03-10 09:30:00");
    const std::string before = snapshot("agendamentos");
    // A text that is no number is treated as an id that is not there, so it gives 404 as well.
    // 14:00 is free, which keeps an overlap from answering first.
    for (const Json& id : {Json(99), Json("99"), Json("abc")}) {
        const testing::Reply reply = book(booking({{"id", id}, {"hora", "14:00"}}));
        EXPECT_EQ(reply.status, 404) << id.dump();
        EXPECT_EQ(reply.body, kNotFound);
    }
    EXPECT_EQ(snapshot("agendamentos"), before);
    // Empty ids book a new appointment.
    int hour = 15;
    // An empty id means a new booking, not a missing one. Each takes its own hour from 15:00 on.
    for (const Json& id : {Json(nullptr), Json(0), Json(""), Json(false)}) {
        const std::string hora = std::to_string(hour++) + ":00";
        EXPECT_EQ(book(booking({{"id", id}, {"hora", hora}})).status, 200) << id.dump();
    }
    // The one inserted at the start plus the four booked with empty ids.
    EXPECT_EQ(appointment_count(), 5);
}

TEST_F(BookingTest, TwelveParallelBookingsOfOneSlotGiveOneSuccess) {
    constexpr int kClients = 12;
    std::vector<std::unique_ptr<testing::Client>> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(std::make_unique<testing::Client>(server.port()));
        // Logins are finished before any thread starts, so that the race is between the bookings
        // alone. Each thread then uses its own client.
        clients.back()->login("recepcao", "pw-recepcao");
    }
    std::atomic<int> ready = 0;
    // Sized before the threads start: each writes just its own element, so no lock is needed and
    // nothing is reallocated under them.
    std::vector<int> statuses(kClients);
    std::vector<std::thread> threads;
    // The starts run from 09:10 to 09:21 and the earliest end is 09:40, so every pair overlaps.
    // Whichever booking is stored first, the other eleven must be refused.
    for (int i = 0; i < kClients; ++i) {
        // The index is captured by value because the loop goes on changing it while the threads
        // run.
        threads.emplace_back([&, i] {
            // Each thread reports itself and then spins until all twelve are there, so that the
            // requests leave close together. Without this the first could finish before the last
            // thread exists, and the race would go untested.
            ++ready;
            while (ready < kClients) std::this_thread::yield();
            // Different patients, rooms and durations: only the professional's slot counts.
            statuses[i] = clients[i]
                              ->post_json("/api/agenda/salvar",
                                          booking({{"paciente_id", i + 1},
                                                   {"sala_id", i + 1},
                                                   {"hora", "09:" + std::to_string(10 + i)},
                                                   {"duracao", 30 + i}}))
                              .status;
        });
    }
    // The statuses may be read only after all threads are joined.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200), 1);
    // Checked apart from the single success: a loser that failed on a busy database would not
    // answer 409 and would show here.
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 409), kClients - 1);
    EXPECT_EQ(appointment_count(), 1);
}

TEST_F(BookingTest, NeedsASession) {
    testing::Client anonymous(server.port());
    // The body is a valid booking, so the missing session is the only reason left to refuse it.
    const testing::Reply reply = anonymous.post_json("/api/agenda/salvar", booking());
    EXPECT_EQ(reply.status, 401);
    EXPECT_EQ(reply.body, "{\"erro\":\"Acesso negado\"}\n");
    EXPECT_EQ(appointment_count(), 0);
}

}  // namespace
}  // namespace tavolin::scheduling
