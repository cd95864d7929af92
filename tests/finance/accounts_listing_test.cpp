/*
 * Checks the listing routes: which table a path text selects, the row order, the month filter, and
 * the answers to bad input or a missing session. Two seed lists fill the tables in SetUp and also
 * serve as the source of the expected results: ids_by_date sorts and filters them in memory, and
 * listed_ids fetches the ids the server returns. A change to a seed therefore moves both sides,
 * except where a test spells out a whole row or an id.
 */
#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/route_test.h"

namespace tavolin::finance {
namespace {

// Rows around March 2025 in every table; `march` marks those whose date column SQLite
// reads as a day of March 2025.
struct Seed {
    // Also feeds the amounts and texts of the row, so a listed row can be checked from its id
    // alone.
    int id;
    // A Json value rather than a string, so that a row can have a null date.
    Json date;
    bool march;
};

// Due days of the receivables (patient 1 exists, 2 does not) and of the payables.
const std::vector<Seed> kDueDays = {
    {1, "2025-03-01", true},  {2, "2025-02-28", false}, {3, "2025-03-31", true},
    {4, "2025-04-01", false}, {5, "2024-03-15", false}, {6, "31/03/2025", false},
    {7, nullptr, false},      {8, "2025-03-15", true},
};

// Cash rows in both time forms: the column default's UTC seconds and the quick
// settlement's local time with microseconds.
const std::vector<Seed> kCashTimes = {
    {1, "2025-03-01 00:00:00", true},        {2, "2025-02-28 23:59:59.999999", false},
    {3, "2025-03-31 23:59:59.999999", true}, {4, "2025-04-01 00:00:00", false},
    {5, "2025-03-31 23:59:59", true},        {6, "2025-03-15 10:00:00.000001", true},
    {7, "2025-03-01 00:00:00.5", true},      {8, "março", false},
};

class AccountsListingTest : public testing::RouteTest {
  protected:
    void SetUp() override {
        // The base set-up comes first, because the inserts below go through the run it provides.
        RouteTest::SetUp();
        run("INSERT INTO pacientes (id, nome) VALUES (1, 'Ana')");
        for (const Seed& s : kDueDays) {
            // Odd ids belong to patient 1 and even ids to patient 2, who has no row in pacientes,
            // so half of the receivables have no name to show. The amount is 10.5 times the id,
            // which a double holds exactly.
            run("INSERT INTO contas_receber (id, paciente_id, descricao, valor_total, "
                "data_vencimento) VALUES (?, ?, ?, ?, ?)",
                {s.id, s.id % 2 == 1 ? 1 : 2, "R" + std::to_string(s.id), 10.5 * s.id, s.date});
            // The factor 3.25 differs from the 10.5 of the receivables, so an amount shows which
            // table a row came from.
            run("INSERT INTO contas_pagar (id, fornecedor, descricao, valor_total, "
                "data_vencimento) VALUES (?, ?, ?, ?, ?)",
                {s.id, "F" + std::to_string(s.id), "P" + std::to_string(s.id), 3.25 * s.id,
                 s.date});
        }
        for (const Seed& s : kCashTimes) {
            run("INSERT INTO caixa (id, data_hora, tipo, valor, descricao, usuario, "
                "referencia_id) VALUES (?, ?, 'Entrada', ?, ?, 'ana', ?)",
                {s.id, s.date, 1.5 * s.id, "C" + std::to_string(s.id), s.id});
        }
    }

    // The ids of `seeds` (of March only, when asked) in the order of their date text; null
    // dates first, as SQLite sorts them.
    static std::vector<int> ids_by_date(std::vector<Seed> seeds, bool march_only, bool descending) {
        if (march_only) {
            std::erase_if(seeds, [](const Seed& s) { return !s.march; });
        }
        // A null date becomes the empty text, which sorts before any other.
        auto key = [](const Seed& s) { return s.date.is_null() ? "" : s.date.get<std::string>(); };
        // The sort is not stable, but no two seeds in a list share a date text, so the order is
        // fully determined. A new seed with a repeated date would need a second key here.
        std::sort(seeds.begin(), seeds.end(),
                  [&](const Seed& a, const Seed& b) { return key(a) < key(b); });
        if (descending) std::reverse(seeds.begin(), seeds.end());
        std::vector<int> ids;
        for (const Seed& s : seeds) ids.push_back(s.id);
        return ids;
    }

    // A status other than 200 is recorded as a failure, yet the body is still parsed, so the trace
    // names the path that went wrong.
    std::vector<int> listed_ids(const std::string& path) {
        auto reply = client.get(path);
        EXPECT_EQ(reply.status, 200) << path;
        std::vector<int> ids;
        for (const Json& row : reply.json()) ids.push_back(row["id"]);
        return ids;
    }
};

TEST_F(AccountsListingTest, EachTextNamesItsTable) {
    Json receber = client.get("/api/financeiro/receber").json();
    ASSERT_EQ(receber.size(), kDueDays.size());
    for (const Json& row : receber) {
        const int id = row["id"];
        // The fifteen columns of the table plus the computed pessoa.
        EXPECT_EQ(row.size(), 16u);
        // A receivable whose patient does not exist is still listed, with a null pessoa.
        EXPECT_EQ(row["pessoa"], id % 2 == 1 ? Json("Ana") : Json()) << id;
        EXPECT_EQ(row["valor_total"].get<double>(), 10.5 * id);
    }
    // The first row is id 7, since its null due day sorts first; its amount is 10.5 * 7 = 73.5.
    // Comparing the whole text also pins the key names and the escaping.
    EXPECT_EQ(answer_json(receber[0]),
              R"({"categoria":null,"centro_custo":null,"comprovante":null,)"
              R"("data_pagamento":null,"data_vencimento":null,"descricao":"R7",)"
              R"("forma_pagamento":null,"id":7,"observacoes":null,"paciente_id":1,)"
              R"("parcela_atual":1,"parcelas":1,"pessoa":"Ana","status":"Pendente",)"
              R"("valor_pago":0.0,"valor_total":73.5})"
              "\n");

    // Only the exact lower-case texts pick the other tables: "Caixa" and "Receber" list the
    // payables, just as the unknown "xyz" does.
    for (const char* t : {"pagar", "Caixa", "Receber", "xyz"}) {
        SCOPED_TRACE(t);
        Json pagar = client.get(std::string("/api/financeiro/") + t).json();
        ASSERT_EQ(pagar.size(), kDueDays.size());
        for (const Json& row : pagar) {
            EXPECT_EQ(row.size(), 16u);
            // For a payable, pessoa repeats the supplier.
            EXPECT_EQ(row["pessoa"], row["fornecedor"]);
            EXPECT_EQ(row["valor_total"].get<double>(), 3.25 * row["id"].get<int>());
        }
    }

    Json caixa = client.get("/api/financeiro/caixa").json();
    ASSERT_EQ(caixa.size(), kCashTimes.size());
    // Cash is listed in descending text order and "março" starts with a letter, which sorts after
    // the digits, so id 8 leads. Its amount is 1.5 * 8 = 12.
    EXPECT_EQ(answer_json(caixa[0]),
              R"({"data_hora":"mar\u00e7o","descricao":"C8","id":8,"referencia_id":8,)"
              R"("tipo":"Entrada","usuario":"ana","valor":12.0})"
              "\n");
}

TEST_F(AccountsListingTest, OrdersAreByDueDayAndNewestCashTextFirst) {
    // Ascending due days give 7, 5, 2, 1, 8, 3, 4, 6: the null first, and "31/03/2025" last
    // because the comparison is on text, where "3" follows "2".
    const std::vector<int> by_due = ids_by_date(kDueDays, false, false);
    EXPECT_EQ(listed_ids("/api/financeiro/receber"), by_due);
    EXPECT_EQ(listed_ids("/api/financeiro/pagar"), by_due);
    EXPECT_EQ(listed_ids("/api/financeiro/caixa"), ids_by_date(kCashTimes, false, true));
}

TEST_F(AccountsListingTest, TheMonthFilterNeedsBothKeys) {
    const std::vector<int> all_due = ids_by_date(kDueDays, false, false);
    const std::vector<int> march_due = ids_by_date(kDueDays, true, false);
    const std::vector<int> all_cash = ids_by_date(kCashTimes, false, true);
    // Newest first, the March cash rows are 3, 5, 6, 7, 1. Row 3 precedes row 5 because the same
    // second with a fraction is the longer text.
    const std::vector<int> march_cash = ids_by_date(kCashTimes, true, true);
    // A blank key counts as a missing one, and the filter is then dropped rather than refused.
    // That is why "abc" as the month does no harm without a year. Zero padding and spaces around
    // the month are accepted.
    struct Case {
        const char* query;
        bool filtered;
    } cases[] = {
        {"?mes=3&ano=2025", true}, {"?mes=03&ano=2025", true}, {"?mes=%203%20&ano=2025", true},
        {"?mes=3", false},         {"?ano=2025", false},       {"?mes=&ano=2025", false},
        {"?mes=3&ano=", false},    {"?mes=abc", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        const std::string q = c.query;
        EXPECT_EQ(listed_ids("/api/financeiro/receber" + q), c.filtered ? march_due : all_due);
        EXPECT_EQ(listed_ids("/api/financeiro/pagar" + q), c.filtered ? march_due : all_due);
        EXPECT_EQ(listed_ids("/api/financeiro/caixa" + q), c.filtered ? march_cash : all_cash);
    }
}

TEST_F(AccountsListingTest, TheYearIsComparedAsSentAndTheMonthAsANumber) {
    // Each of these leaves the filter on but matches no row: "25" and "02025" differ as text from
    // "2025", and a month that is out of range, negative or too large for an integer is not an
    // error.
    for (const char* q : {"?mes=3&ano=25", "?mes=3&ano=02025", "?mes=13&ano=2025",
                          "?mes=-3&ano=2025", "?mes=99999999999999999999999&ano=2025"}) {
        SCOPED_TRACE(q);
        EXPECT_EQ(client.get(std::string("/api/financeiro/receber") + q).body, "[]\n");
        EXPECT_EQ(client.get(std::string("/api/financeiro/caixa") + q).body, "[]\n");
    }
    // Seed 5 is the only due day in March 2024, so the year does take part in the match.
    EXPECT_EQ(listed_ids("/api/financeiro/receber?mes=3&ano=2024"), std::vector<int>{5});
}

TEST_F(AccountsListingTest, AMonthThatIsNotANumberIsTheServersError) {
    for (const char* t : {"receber", "caixa"}) {
        // With both keys present the month has to be read as a number, so "abc" now fails where it
        // was ignored without a year.
        auto reply = client.get(std::string("/api/financeiro/") + t + "?mes=abc&ano=2025");
        EXPECT_EQ(reply.status, 500) << t;
        // Searching backwards from position 0 tests for a prefix, so a charset after the type is
        // allowed. The answer is an HTML page, not the JSON error object of other refusals.
        EXPECT_EQ(reply.header("Content-Type").rfind("text/html", 0), 0u);
    }
}

TEST_F(AccountsListingTest, AFailingQueryAnswersAnEmptyList) {
    // Removing the table makes the query itself fail. The client sees the same answer as for an
    // empty table, so an empty list alone does not prove there are no rows.
    run("DROP TABLE caixa");
    auto reply = client.get("/api/financeiro/caixa");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "[]\n");
    // The failure stays with the one request: another table is still listed in full.
    EXPECT_EQ(listed_ids("/api/financeiro/receber").size(), kDueDays.size());
}

TEST_F(AccountsListingTest, TheInsurerPathIsNotATableText) {
    // An unknown table text would list the seeded payables, so the empty list shows that this path
    // has a handler of its own.
    auto reply = client.get("/api/financeiro/pendentes_convenio");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "[]\n");
}

TEST_F(AccountsListingTest, EveryRouteNeedsASession) {
    // A new client does not carry the cookie of the fixture's client.
    testing::Client anonymous(server.port());
    const std::string before = snapshot("contas_receber") + snapshot("caixa");
    struct Case {
        const char* method;
        const char* path;
    } cases[] = {
        {"GET", "/api/financeiro/receber"},
        {"POST", "/api/financeiro/salvar"},
        {"DELETE", "/api/financeiro/deletar/1"},
        {"POST", "/api/baixar_agora"},
        {"GET", "/api/financeiro/pendentes_convenio?convenio_id=1"},
        {"POST", "/api/financeiro/conciliar_lote"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // The body names receivable 1, which exists, so a settlement or delete let through would
        // show in the snapshots compared below.
        auto reply = anonymous.send(c.method, c.path, "{\"id\": 1}", "application/json");
        EXPECT_EQ(reply.status, 401);
        EXPECT_EQ(reply.body, "{\"erro\":\"Acesso negado\"}\n");
    }
    EXPECT_EQ(snapshot("contas_receber") + snapshot("caixa"), before);
}

}  // namespace
}  // namespace tavolin::finance
