/*
 * Settles single accounts by posting to /api/baixar_agora and checks three things after a request:
 * the reply, the account row and the cash book. The fixture seeds receivables and payables in
 * SetUp and swaps the app's waiting room hook for a counter, so a test can tell how many
 * settlements went through. Refusals are checked by taking the text of all three tables before the
 * request and comparing it afterwards. The later tests race requests for one account, make the
 * cash insert fail and move the process to another time zone.
 */
#include <atomic>
#include <ctime>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fixed_time_zone.h"
#include "tests/support/route_test.h"

namespace tavolin::finance {
namespace {

// `t` in a zone `offset_hours` east of UTC, as strftime writes it.
std::string zone_text(std::time_t t, int offset_hours, const char* format) {
    // Shifting the instant and then splitting it as UTC gives the wall clock of the zone without
    // touching TZ: 12:00 UTC with an offset of 13 becomes 01:00 on the next day.
    t += offset_hours * 3600;
    std::tm fields{};
    gmtime_r(&t, &fields);
    char text[64];
    // strftime returns the length written, or 0 when the text does not fit, so a format longer
    // than 63 characters would give an empty string.
    return std::string(text, std::strftime(text, sizeof text, format, &fields));
}

// Today in the process's zone, as the settlement stores it.
std::string local_day_text() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[16];
    return std::string(text, std::strftime(text, sizeof text, "%Y-%m-%d", &local));
}

class AccountsSettlementTest : public testing::RouteTest {
  protected:
    // Receivable 7 (200, "Consulta: Fulano"), payable 8 (75.5, "Aluguel"), id 9 in both
    // tables, receivable 10 already paid.
    void SetUp() override {
        // The base part goes first because the lines below already use the sandbox and the
        // database.
        RouteTest::SetUp();
        // Counts calls instead of rebuilding. The lambda holds `this`, so it must not be called
        // once the fixture is gone.
        sandbox.app().rebuild_waiting_room_later = [this] { ++rebuilds; };
        // No status is given here; the tests rely on the tables filling in 'Pendente'.
        run("INSERT INTO contas_receber (id, descricao, valor_total, data_vencimento) VALUES "
            "(7, 'Consulta: Fulano', 200, '2025-04-01'), (9, 'Receita 9', 12.25, '2025-04-02')");
        run("INSERT INTO contas_receber (id, descricao, valor_total, valor_pago, status, "
            "data_pagamento) VALUES (10, 'Paga', 30, 30, 'Pago', '2025-01-02')");
        run("INSERT INTO contas_pagar (id, descricao, valor_total, data_vencimento) VALUES "
            "(8, 'Aluguel', 75.5, '2025-04-05'), (9, 'Despesa 9', 40, '2025-04-06')");
    }

    // Joins the three tables a settlement reads or writes, so one comparison shows a stray change
    // in any of them.
    std::string everything() {
        return snapshot("contas_receber") + snapshot("contas_pagar") + snapshot("caixa");
    }

    // Atomic because settlements may be handled on several threads at once, as in the parallel
    // test, while the test reads the count.
    std::atomic<int> rebuilds{0};
};

TEST_F(AccountsSettlementTest, AReceivableThenAPayable) {
    // Ids 7 and 8 each stand in one account table and need no `tabela`. Id 9 stands in both, so
    // its case names the table, and it also sends the id as text.
    struct Case {
        Json body;
        const char* table;
        int row;
        const char* answer;
        const char* tipo;
        const char* descricao;
    } cases[] = {
        {{{"id", 7}},
         "contas_receber",
         7,
         "{\"msg\":\"\\u2705 Recebido!\"}\n",
         "Entrada",
         "Rec: Consulta: Fulano"},
        {{{"id", 8}},
         "contas_pagar",
         8,
         "{\"msg\":\"\\u2705 Pago!\"}\n",
         "Sa\u00edda",
         "Pgto: Aluguel"},
        {{{"id", "9"}, {"tabela", "receber"}},
         "contas_receber",
         9,
         "{\"msg\":\"\\u2705 Recebido!\"}\n",
         "Entrada",
         "Rec: Receita 9"},
    };
    // The counter is not reset between cases, so it is compared with a running total: 1 after the
    // first case, 2 after the second.
    int settled = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.descricao);
        // The day is read on both sides of the request, since midnight may pass in between; either
        // day is then accepted.
        const std::string day_sent = local_day_text();
        auto reply = client.post_json("/api/baixar_agora", c.body);
        const std::string day_answered = local_day_text();
        ASSERT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body, c.answer);
        ++settled;
        EXPECT_EQ(rebuilds, settled);

        // A table name cannot be bound as a parameter, so it is joined into the text from the case
        // list; the id is bound.
        Row account =
            query(std::string("SELECT * FROM ") + c.table + " WHERE id = ?", {c.row}).front();
        EXPECT_EQ(account["status"], "Pago");
        EXPECT_EQ(account["valor_pago"], account["valor_total"]);
        EXPECT_TRUE(account["data_pagamento"] == day_sent ||
                    account["data_pagamento"] == day_answered)
            << account["data_pagamento"];

        // The cash row points back by id alone, without the table. One row is found here because
        // the cases settle three different ids.
        Rows cash = query("SELECT * FROM caixa WHERE referencia_id = ?", {c.row});
        ASSERT_EQ(cash.size(), 1u);
        EXPECT_EQ(cash[0]["tipo"], c.tipo);
        EXPECT_EQ(cash[0]["valor"], account["valor_total"]);
        EXPECT_EQ(cash[0]["descricao"], c.descricao);
        EXPECT_EQ(cash[0]["usuario"], "recepcao");
        // The third case sends "9" as text, and the reference must still be stored as a number.
        EXPECT_TRUE(cash[0]["referencia_id"].is_number_integer());
    }
    // The payable that shares id 9 with the receivable is left as it was.
    EXPECT_EQ(scalar("SELECT status FROM contas_pagar WHERE id = 9"), "Pendente");
    // One row for each case, which also shows that the cash book started empty.
    EXPECT_EQ(scalar("SELECT count(*) FROM caixa"), 3);
}

// The two account tables number their rows on their own in older databases: a settlement
// meant for payable 9 used to settle receivable 9.
TEST_F(AccountsSettlementTest, AnIdHeldByBothAccountTablesNeedsItsTable) {
    // Gives the cash book an id that payable 8 also has. It has to be in place before the
    // snapshot, and the last request of this test depends on it.
    run("INSERT INTO caixa (id, tipo, valor) VALUES (8, 'Entrada', 1)");
    const std::string before = everything();
    auto reply = client.post_json("/api/baixar_agora", {{"id", 9}});
    EXPECT_EQ(reply.status, 409);
    EXPECT_EQ(reply.body, "{\"erro\":\"Lan\\u00e7amento existe em mais de uma tabela\"}\n");
    EXPECT_EQ(everything(), before);

    // Id 7 is a receivable, so naming "pagar" gives 404 instead of falling back to the other
    // table. "caixa" is a real table but not one of accounts, hence 400. An empty `tabela` in the
    // query counts as none given, so id 9 is ambiguous again.
    struct Case {
        const char* path;
        Json body;
        int status;
        const char* answer;
    } cases[] = {
        {"/api/baixar_agora",
         {{"id", 7}, {"tabela", "pagar"}},
         404,
         "{\"erro\":\"Conta n\\u00e3o encontrada\"}\n"},
        {"/api/baixar_agora",
         {{"id", 9}, {"tabela", "caixa"}},
         400,
         "{\"erro\":\"Tabela inv\\u00e1lida\"}\n"},
        {"/api/baixar_agora?tabela=",
         {{"id", 9}},
         409,
         "{\"erro\":\"Lan\\u00e7amento existe em mais de uma tabela\"}\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body.dump());
        reply = client.post_json(c.path, c.body);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.body, c.answer);
    }
    // One comparison after the loop covers all the refusals, as a write by any of them would still
    // show.
    EXPECT_EQ(everything(), before);
    EXPECT_EQ(rebuilds, 0);

    reply = client.post_json("/api/baixar_agora", {{"id", 9}, {"tabela", "pagar"}});
    EXPECT_EQ(reply.body, "{\"msg\":\"\\u2705 Pago!\"}\n");
    EXPECT_EQ(scalar("SELECT status FROM contas_pagar WHERE id = 9"), "Pago");
    EXPECT_EQ(scalar("SELECT status FROM contas_receber WHERE id = 9"), "Pendente");
    // The table may come in the query string as well as in the body.
    reply = client.post_json("/api/baixar_agora?tabela=receber", {{"id", 9}});
    EXPECT_EQ(reply.body, "{\"msg\":\"\\u2705 Recebido!\"}\n");
    EXPECT_EQ(scalar("SELECT status FROM contas_receber WHERE id = 9"), "Pago");
    // The cash book is not looked in: its row 8 does not stand beside payable 8.
    reply = client.post_json("/api/baixar_agora", {{"id", 8}});
    EXPECT_EQ(reply.body, "{\"msg\":\"\\u2705 Pago!\"}\n");
    // Both cash rows refer to 9, so only type and description tell them apart. Ordering by id
    // gives the order of settlement: the payable, then the receivable.
    EXPECT_EQ(query("SELECT tipo, descricao FROM caixa WHERE referencia_id = 9 ORDER BY id"),
              (Rows{{{"tipo", "Sa\u00edda"}, {"descricao", "Pgto: Despesa 9"}},
                    {{"tipo", "Entrada"}, {"descricao", "Rec: Receita 9"}}}));
    // Payable 9, receivable 9 and payable 8; the four refusals before them added nothing.
    EXPECT_EQ(rebuilds, 3);
}

// An account without an amount used to answer 500.
TEST_F(AccountsSettlementTest, AnAccountWithoutAnAmountIsSettledWithNone) {
    run("INSERT INTO contas_pagar (id, descricao) VALUES (20, 'Sem valor')");
    auto reply = client.post_json("/api/baixar_agora", {{"id", 20}});
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "{\"msg\":\"\\u2705 Pago!\"}\n");
    // The missing amount stays null in the account and, below, in the cash row. A 0 in its place
    // would claim a known amount.
    EXPECT_EQ(query("SELECT status, valor_total, valor_pago FROM contas_pagar WHERE id = 20"),
              (Rows{{{"status", "Pago"}, {"valor_total", nullptr}, {"valor_pago", nullptr}}}));
    EXPECT_EQ(
        query("SELECT tipo, valor, descricao FROM caixa WHERE referencia_id = 20"),
        (Rows{{{"tipo", "Sa\u00edda"}, {"valor", nullptr}, {"descricao", "Pgto: Sem valor"}}}));
}

// A stored amount is settled as it is, whatever its size; an older text that may mean
// thousands as well as decimals is refused rather than settled 1000 times too small.
TEST_F(AccountsSettlementTest, StoredAmountsAreSettledAsTheyAreAndAmbiguousTextsRefused) {
    // 'R$ 1.500' can be read as 1.5 or as 1500. In '1.500,00' the comma marks the decimals, so the
    // dot can only group thousands and the amount is 1500.
    run("INSERT INTO contas_pagar (id, descricao, valor_total) VALUES (20, 'Grande', 2e12), "
        "(21, 'Antiga', 'R$ 1.500'), (22, 'Antiga', '1.500,00')");
    auto reply = client.post_json("/api/baixar_agora", {{"id", 20}});
    EXPECT_EQ(reply.body, "{\"msg\":\"\\u2705 Pago!\"}\n");
    EXPECT_EQ(scalar("SELECT valor_pago FROM contas_pagar WHERE id = 20"), 2e12);
    EXPECT_EQ(scalar("SELECT valor FROM caixa WHERE referencia_id = 20"), 2e12);

    // Taken after account 20 was settled, so the comparison below speaks for the refusal of 21
    // alone.
    const std::string before = everything();
    reply = client.post_json("/api/baixar_agora", {{"id", 21}});
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.body,
              "{\"erro\":\"valor_total da conta n\\u00e3o \\u00e9 um n\\u00famero\"}\n");
    EXPECT_EQ(everything(), before);

    reply = client.post_json("/api/baixar_agora", {{"id", 22}});
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(scalar("SELECT valor FROM caixa WHERE referencia_id = 22"), 1500.0);
}

// A missing, null or unknown id gets the same 404, while an account that exists but is paid gets
// 409, so a caller can tell the two apart.
TEST_F(AccountsSettlementTest, RefusalsWriteAndRebuildNothing) {
    const char* const not_found = "{\"erro\":\"Conta n\\u00e3o encontrada\"}\n";
    const char* const paid = "{\"erro\":\"Conta j\\u00e1 est\\u00e1 paga\"}\n";
    struct Case {
        const char* name;
        Json body;
        int status;
        const char* answer;
    } cases[] = {
        {"no id", Json::object(), 404, not_found},
        {"a null id", {{"id", nullptr}}, 404, not_found},
        {"an unknown id", {{"id", 99}}, 404, not_found},
        {"already paid", {{"id", 10}}, 409, paid},
    };
    const std::string before = everything();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto reply = client.post_json("/api/baixar_agora", c.body);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.body, c.answer);
    }
    EXPECT_EQ(everything(), before);
    EXPECT_EQ(rebuilds, 0);
}

// A second settlement of a paid account used to book a second cash row.
TEST_F(AccountsSettlementTest, ASecondSettlementIsRefused) {
    // An ASSERT, because a 409 on the second request means nothing unless the first one settled
    // the account.
    ASSERT_EQ(client.post_json("/api/baixar_agora", {{"id", 7}}).status, 200);
    const std::string after_first = everything();
    auto reply = client.post_json("/api/baixar_agora", {{"id", 7}});
    EXPECT_EQ(reply.status, 409);
    EXPECT_EQ(everything(), after_first);
    EXPECT_EQ(rebuilds, 1);
}

// Checking the status and marking the account paid must act as one step. If two requests could
// both read 'Pendente' before either wrote, both would answer 200 and book a cash row.
TEST_F(AccountsSettlementTest, ParallelSettlementsOfOneAccountBookOneCashRow) {
    constexpr int kRequests = 8;
    // Sized before the threads start: each thread writes its own element and the vector does not
    // grow, so no lock is needed.
    std::vector<testing::Reply> replies(kRequests);
    std::vector<std::thread> threads;
    for (int i = 0; i < kRequests; ++i) {
        // `i` is copied because the loop goes on changing it. The rest is taken by reference,
        // which holds because the threads are joined before these locals go away.
        threads.emplace_back([&, i] {
            // Each thread has its own client, so the requests do not queue behind one another on a
            // shared one; the copied cookie makes them all speak for the same login.
            testing::Client own(server.port());
            own.cookie() = client.cookie();
            replies[i] = own.post_json("/api/baixar_agora", {{"id", 7}});
        });
    }
    for (auto& thread : threads) thread.join();

    int ok = 0;
    int refused = 0;
    for (const auto& reply : replies) {
        // Any other status is counted in neither total, so a single 500 would leave `refused` at 6
        // and fail the test.
        if (reply.status == 200) ++ok;
        if (reply.status == 409) ++refused;
    }
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(refused, kRequests - 1);
    EXPECT_EQ(scalar("SELECT count(*) FROM caixa"), 1);
    EXPECT_EQ(rebuilds, 1);
}

TEST_F(AccountsSettlementTest, ErrorsAnswerTheirTextAndCommitNothing) {
    const std::string before = everything();
    auto reply = client.post_json("/api/baixar_agora", Json::array({7}));
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.body, "{\"erro\":\"request body is not a JSON object\"}\n");

    // The trigger makes the cash insert fail in the middle of a settlement. The unchanged snapshot
    // then shows that the account update and the cash row are committed together or not at all.
    run("CREATE TRIGGER cash_fails BEFORE INSERT ON caixa BEGIN "
        "SELECT RAISE(ABORT, 'caixa fechado'); END");
    reply = client.post_json("/api/baixar_agora", {{"id", 7}});
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.body, "{\"erro\":\"caixa fechado\"}\n");
    EXPECT_EQ(everything(), before);
    EXPECT_EQ(rebuilds, 0);
}

TEST_F(AccountsSettlementTest, PaymentDayAndCashTimeAreLocal) {
    // Thirteen hours from UTC on the side that puts the local date on another day now.
    const std::time_t probe = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&probe, &utc);
    // At 15:00 UTC, +13 gives 04:00 tomorrow; at 09:00 UTC, -13 gives 20:00 yesterday. A fixed
    // offset would share its date with UTC for part of the day.
    const int offset = utc.tm_hour >= 12 ? 13 : -13;
    // POSIX zone texts count hours west of UTC, so "-13" means 13 hours east. The part in angle
    // brackets is just the zone's name.
    const testing::FixedTimeZone zone(offset > 0 ? "<+13>-13" : "<-13>13");

    const std::time_t before = std::time(nullptr);
    ASSERT_EQ(client.post_json("/api/baixar_agora", {{"id", 8}}).status, 200);
    const std::time_t after = std::time(nullptr);

    const std::string day = zone_text(before, offset, "%Y-%m-%d");
    // Stops if local midnight passed during the request, when the expected day would be uncertain.
    // The next check makes sure the UTC date differs, or a day stored in UTC would pass unnoticed.
    ASSERT_EQ(day, zone_text(after, offset, "%Y-%m-%d")) << "the day changed during the test";
    ASSERT_NE(day, zone_text(before, 0, "%Y-%m-%d"));
    EXPECT_EQ(scalar("SELECT data_pagamento FROM contas_pagar WHERE id = 8"), day);

    const std::string data_hora = scalar("SELECT data_hora FROM caixa").get<std::string>();
    EXPECT_TRUE(
        std::regex_match(data_hora, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d(\.\d{6})?)")))
        << data_hora;
    // The first 19 characters are the date and time down to seconds, and at this fixed width text
    // order is time order. With the fraction kept, "10:00:05.300000" would sort after "10:00:05"
    // and break the upper bound.
    const std::string seconds = data_hora.substr(0, 19);
    EXPECT_GE(seconds, zone_text(before, offset, "%Y-%m-%d %H:%M:%S"));
    EXPECT_LE(seconds, zone_text(after, offset, "%Y-%m-%d %H:%M:%S"));
}

}  // namespace
}  // namespace tavolin::finance
