/*
 * Checks two HTTP feeds, one giving an event per appointment and the other a counter per day,
 * against rows written straight into the test database. A test adds its patients and appointments
 * first, then requests the feed and compares the JSON. Nothing reads a patient's id back: the rows
 * name patient 1, so the patient they are to show has to be the first one added.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "tests/scheduling/agenda_fixture.h"

namespace tavolin::scheduling {
namespace {

class CalendarTest : public AgendaTest {
  protected:
    // The counter events by day ("null" for the day of starts that are not dates).
    std::map<std::string, Json> counters(const std::string& query = "") {
        // The query is appended as it stands, so callers bring their own "?" and percent-encoding.
        const testing::Reply reply = client.get("/api/agenda/resumo_qtd" + query);
        // This has to be EXPECT: the fatal ASSERT macros return without a value and do not compile
        // in a function that returns one.
        EXPECT_EQ(reply.status, 200);
        std::map<std::string, Json> by_day;
        // Keys are the dumped JSON, so a date keeps its quotes ("\"2025-03-01\"") while a null
        // start becomes plain null and still fits a string key.
        for (const Json& event : reply.json()) by_day[event["start"].dump()] = event;
        return by_day;
    }
    // All the rows name patient 1 and share one time slot. The counters do not need that patient
    // to exist, so count tests may skip add_patient.
    void add_on(const std::string& day, int count, const Json& status = "Agendado",
                const Json& prof = 1) {
        for (int i = 0; i < count; ++i) {
            add_appointment(1, prof, day + " 09:00:00", day + " 09:30:00", status);
        }
    }
};

TEST_F(CalendarTest, AnAppointmentEventCarriesItsStatusColour) {
    add_patient("João");
    add_appointment(1, 1, "2025-03-10 09:00:00", "2025-03-10 09:30:00", "Confirmado");
    EXPECT_EQ(client.get("/api/agenda/calendario").body,
              "[{\"backgroundColor\":\"#3B82F6\",\"borderColor\":\"#3B82F6\","
              "\"end\":\"2025-03-10 09:30:00\",\"id\":1,\"start\":\"2025-03-10 09:00:00\","
              "\"title\":\"Jo\\u00e3o (Confirmado)\"}]\n");
}

TEST_F(CalendarTest, ColoursByTheExactStatusTextAndLeavesOutCancelledAndOrphans) {
    add_patient("Ana");
    // Matching is exact. "confirmado" and "Em espera" differ from a known status only in case, so
    // they fall back to the grey that "Finalizado" has. "cancelado" and "Cancelado " (with a
    // space) are not the cancelled status either, so they stay in the feed. A null status is shown
    // as "Agendado".
    const std::pair<Json, const char*> cases[] = {
        {"Agendado", "#F59E0B"},       {"Confirmado", "#3B82F6"}, {"Realizado", "#10B981"},
        {"NoShow", "#EF4444"},         {"Em Espera", "#8B5CF6"},  {"Em Atendimento", "#EC4899"},
        {"Finalizado", "#6B7280"},     {"confirmado", "#6B7280"}, {"Em espera", "#6B7280"},
        {"cancelado", "#6B7280"},      {"Cancelado ", "#6B7280"}, {nullptr, "#F59E0B"},
    };
    for (const auto& [status, colour] : cases) {
        add_appointment(1, 1, "2025-03-10 09:00:00", "2025-03-10 09:30:00", status);
    }
    add_appointment(1, 1, "2025-03-10 10:00:00", nullptr, "Cancelado");
    add_appointment(42, 1, "2025-03-10 11:00:00", nullptr, "Agendado");  // no such patient

    const Json events = client.get("/api/agenda/calendario").json();
    // Fourteen rows went in and twelve come out: the cancelled one and the one without a patient
    // are dropped.
    ASSERT_EQ(events.size(), std::size(cases));
    // Looking events up by id keeps the check free of the feed's order. The cases were inserted
    // first, so their ids run from 1 to 12 in table order.
    std::map<std::int64_t, Json> by_id;
    for (const Json& event : events) by_id[event["id"]] = event;
    std::int64_t id = 1;
    for (const auto& [status, colour] : cases) {
        const Json& event = by_id[id++];
        const std::string shown = status.is_null() ? "Agendado" : status.get<std::string>();
        EXPECT_EQ(event["title"], "Ana (" + shown + ")") << status.dump();
        EXPECT_EQ(event["backgroundColor"], colour) << status.dump();
        EXPECT_EQ(event["borderColor"], colour) << status.dump();
    }
}

TEST_F(CalendarTest, EventsKeepStoredTimesAsTheyAre) {
    add_patient("Ana");
    add_appointment(1, 1, nullptr, nullptr);
    // Neither value is a full timestamp: the start is a word and the end has no seconds. Both must
    // come back unchanged, not parsed or dropped.
    add_appointment(1, 1, "amanhã", "2025-03-10 09:30");
    const Json events = client.get("/api/agenda/calendario").json();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]["start"], nullptr);
    EXPECT_EQ(events[0]["end"], nullptr);
    EXPECT_EQ(events[1]["start"], "amanhã");
    EXPECT_EQ(events[1]["end"], "2025-03-10 09:30");
}

TEST_F(CalendarTest, EveryAppointmentIsSentWhateverItsNumber) {
    add_patient("Ana");
    // More appointments than one read slice, with gaps in the numbers.
    Connection conn = sandbox.db().conectar(false);
    // The ids run 1, 4, 7 up to 35998, so a reader that steps by id range cannot take the highest
    // id for the number of rows. Every seventh row from i = 0 is cancelled: 0, 7, up to 11998,
    // which makes 1715.
    for (int i = 0; i < 12000; ++i) {
        conn.execute(
            "INSERT INTO agendamentos (id, paciente_id, data_hora_inicio, status) "
            "VALUES (?, 1, '2025-03-10 09:00:00', ?)",
            {i * 3 + 1, i % 7 == 0 ? "Cancelado" : "Agendado"});
    }
    conn.commit();
    conn.close();
    const Json events = client.get("/api/agenda/calendario").json();
    EXPECT_EQ(events.size(), 12000u - 1715u);  // 1715 of them are cancelled
    std::set<std::int64_t> ids;
    for (const Json& event : events) ids.insert(event["id"].get<std::int64_t>());
    // The set folds repeated ids, so equal sizes prove that no appointment was sent twice.
    EXPECT_EQ(ids.size(), events.size());
}

// The day counts sit on both sides of each limit: 5 is still green and 6 is blue, 10 is still blue
// and 11 is amber. A change from "more than" to "at least" would fail here.
TEST_F(CalendarTest, CountsEachDayWithStrictThresholds) {
    add_on("2025-03-01", 1);
    add_on("2025-03-05", 5);
    add_on("2025-03-06", 6);
    add_on("2025-03-10", 10);
    add_on("2025-03-11", 11);
    const std::map<std::string, std::pair<const char*, const char*>> expected = {
        {"\"2025-03-01\"", {"1 agend.", "#10B981"}},  {"\"2025-03-05\"", {"5 agend.", "#10B981"}},
        {"\"2025-03-06\"", {"6 agend.", "#3B82F6"}},  {"\"2025-03-10\"", {"10 agend.", "#3B82F6"}},
        {"\"2025-03-11\"", {"11 agend.", "#F59E0B"}},
    };
    const auto days = counters();
    ASSERT_EQ(days.size(), expected.size());
    for (const auto& [day, title_colour] : expected) {
        const Json& event = days.at(day);
        EXPECT_EQ(event["title"], title_colour.first) << day;
        EXPECT_EQ(event["backgroundColor"], title_colour.second) << day;
        EXPECT_EQ(event["borderColor"], title_colour.second) << day;
    }
    // The first event is compared whole, which also covers allDay, classNames and a start without
    // a time of day.
    EXPECT_EQ(client.get("/api/agenda/resumo_qtd").json()[0].dump(),
              "{\"allDay\":true,\"backgroundColor\":\"#10B981\",\"borderColor\":\"#10B981\","
              "\"classNames\":[\"evento-contador\"],\"start\":\"2025-03-01\","
              "\"title\":\"1 agend.\"}");
}

TEST_F(CalendarTest, CountsWhatTheEventsShowDifferently) {
    add_patient("Ana");
    add_on("2025-03-01", 3, "Cancelado");   // cancelled only: no counter, no event
    add_on("2025-03-02", 2, nullptr);       // null only: open, counted and shown
    add_on("2025-03-03", 1, "Finalizado");  // counted
    add_appointment(42, 1, "2025-03-03 10:00:00", nullptr);  // orphan: counted, no event
    add_appointment(1, 1, "depois", nullptr);
    add_appointment(1, 1, "mais tarde", nullptr);

    const auto days = counters();
    // The three groups are 2 March, 3 March and null. A cancelled-only day gets no entry at all,
    // not one that says zero.
    ASSERT_EQ(days.size(), 3u);
    EXPECT_EQ(days.at("\"2025-03-02\"")["title"], "2 agend.");
    EXPECT_EQ(days.at("\"2025-03-03\"")["title"], "2 agend.");
    EXPECT_EQ(days.at("null")["title"], "2 agend.");  // starts that are not dates: one group

    const Json events = client.get("/api/agenda/calendario").json();
    // Five events remain: two with a null status, one "Finalizado" and two whose start is not a
    // date.
    EXPECT_EQ(events.size(), 5u);
}

TEST_F(CalendarTest, CountsOneProfessionalWhenAsked) {
    add_on("2025-03-01", 2, "Agendado", 3);
    add_on("2025-03-01", 4, "Agendado", 4);
    add_on("2025-03-02", 1, "Agendado", 4);
    struct Case {
        const char* query;
        std::map<std::string, std::string> titles;
    };
    // An empty prof_id means no filter, so 1 March shows 2 + 4 = 6. A value that is not a number
    // gives an empty list with status 200, not an error. The last value decodes to 3' OR '1'='1,
    // which matches no professional as plain text but would count everyone if it were pasted into
    // the SQL.
    const Case cases[] = {
        {"", {{"\"2025-03-01\"", "6 agend."}, {"\"2025-03-02\"", "1 agend."}}},
        {"?prof_id=", {{"\"2025-03-01\"", "6 agend."}, {"\"2025-03-02\"", "1 agend."}}},
        {"?prof_id=3", {{"\"2025-03-01\"", "2 agend."}}},
        {"?prof_id=4", {{"\"2025-03-01\"", "4 agend."}, {"\"2025-03-02\"", "1 agend."}}},
        {"?prof_id=abc", {}},
        {"?prof_id=3%27%20OR%20%271%27=%271", {}},
    };
    for (const Case& c : cases) {
        std::map<std::string, std::string> titles;
        for (const auto& [day, event] : counters(c.query)) titles[day] = event["title"];
        EXPECT_EQ(titles, c.titles) << c.query;
    }
}

TEST_F(CalendarTest, AnEmptyBookGivesEmptyFeeds) {
    // With no rows the answer is an empty array, never null or an empty body.
    EXPECT_EQ(client.get("/api/agenda/calendario").body, "[]\n");
    EXPECT_EQ(client.get("/api/agenda/resumo_qtd").body, "[]\n");
}

TEST_F(CalendarTest, NeedASession) {
    // This client is new and has not logged in, unlike the fixture's own, so both feeds must
    // refuse it.
    testing::Client anonymous(server.port());
    EXPECT_EQ(anonymous.get("/api/agenda/calendario").status, 401);
    EXPECT_EQ(anonymous.get("/api/agenda/resumo_qtd").status, 401);
}

}  // namespace
}  // namespace tavolin::scheduling
