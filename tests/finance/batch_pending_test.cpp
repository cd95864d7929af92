/*
 * Loads one fixed table of receivables and compares the pending-by-insurer route's answers with
 * it. Flags written by hand in the seeds say which rows an insurer's list should hold, and
 * expected() turns the flagged seeds into the rows the route should send. The fixture reloads the
 * same table before each test, so a changed seed can move several expectations at once. The last
 * two tests leave the flags aside for ids that match nothing and insurer names that hold SQL
 * characters.
 */
#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/route_test.h"

namespace tavolin::finance {
namespace {

// Receivables around insurer 1, "Convênio Exemplo"; insurer 7 has patients but no row.
struct Seed {
    int id;
    int paciente_id;
    const char* descricao;
    const char* forma;
    const char* status;
    const char* due;
    // The flags are the expected answers. A seed is listed when it is pending, its patient exists,
    // and either its description holds the insurer's name or its patient is on that insurer and
    // the form is an accepted one.
    bool for_insurer_1;
    bool for_insurer_7;
};

// Seed 5 differs from the insurer's name by a capital Ê, which SQLite's LIKE does not fold, while
// seed 6 differs in ASCII letters alone and matches. Seed 10 has its form in lower case and stays
// out: forms compare exactly.
const std::vector<Seed> kSeeds = {
    {1, 1, "Consulta: Ana", "Convênio", "Pendente", "2025-03-05", true, false},
    {2, 1, "Consulta: Ana", "Pix", "Pendente", "2025-03-01", false, false},
    {3, 2, "Consulta: Fulano de Tal (Convênio Exemplo)", "Pix", "Pendente", "2025-02-10", true,
     false},
    {4, 1, "Consulta: Ana", "Convênio", "Pago", "2025-03-02", false, false},
    {5, 2, "CONSULTA (CONVÊNIO EXEMPLO)", "Dinheiro", "Pendente", "2025-03-03", false, false},
    {6, 2, "consulta (convênio exemplo)", "Dinheiro", "Pendente", "2025-03-04", true, false},
    {7, 99, "Consulta (Convênio Exemplo)", "Convênio", "Pendente", "2025-03-06", false, false},
    {8, 1, "Retorno", "Plano", "Pendente", "2025-01-20", true, false},
    {9, 1, "Retorno", "Convenio", "Pendente", "2025-04-01", true, false},
    {10, 1, "Retorno", "convênio", "Pendente", "2025-04-02", false, false},
    {11, 3, "Consulta: Bia", "Convênio", "Pendente", "2025-03-07", false, true},
    {12, 3, "Consulta: Bia", "Pix", "Pendente", "2025-03-08", false, false},
    {13, 2, "Pago (Convênio Exemplo)", "Convênio", "Pago", "2025-03-09", false, false},
};

class BatchPendingTest : public testing::RouteTest {
  protected:
    void SetUp() override {
        RouteTest::SetUp();
        run("INSERT INTO convenios (id, nome) VALUES (1, 'Convênio Exemplo'), (2, 'Outro')");
        run("INSERT INTO pacientes (id, nome, convenio_id) VALUES (1, 'Ana', 1), "
            "(2, 'Fulano de Tal', 2), (3, 'Bia', 7)");
        for (const Seed& s : kSeeds) {
            run("INSERT INTO contas_receber (id, paciente_id, descricao, valor_total, "
                "forma_pagamento, status, data_vencimento) VALUES (?, ?, ?, ?, ?, ?, ?)",
                {s.id, s.paciente_id, s.descricao, 10.25 * s.id, s.forma, s.status, s.due});
        }
    }

    // The seeds marked by `listed`, by due day, as the route writes them.
    static Json expected(bool Seed::*listed) {
        std::vector<Seed> seeds;
        for (const Seed& s : kSeeds) {
            if (s.*listed) seeds.push_back(s);
        }
        // ISO days sort as plain text. Seeds listed together need distinct days, since std::sort
        // leaves the order of equals open; insurer 1 gives ids 8, 3, 6, 1, 9.
        std::sort(seeds.begin(), seeds.end(),
                  [](const Seed& a, const Seed& b) { return std::string(a.due) < b.due; });
        // Indexed by patient id, 1 to 3. Flagging seed 7, whose patient is 99, would read past the
        // end.
        const char* names[] = {"", "Ana", "Fulano de Tal", "Bia"};
        Json rows = Json::array();
        for (const Seed& s : seeds) {
            rows.push_back({{"data_vencimento", s.due},
                            {"descricao", s.descricao},
                            {"forma_pagamento", s.forma},
                            {"id", s.id},
                            {"paciente_nome", names[s.paciente_id]},
                            {"valor_total", 10.25 * s.id}});
        }
        return rows;
    }
};

TEST_F(BatchPendingTest, TheInsurersOpenReceivablesByNameOrByPatientAndForm) {
    auto reply = client.get("/api/financeiro/pendentes_convenio?convenio_id=1");
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, answer_json(expected(&Seed::for_insurer_1)));
    EXPECT_EQ(reply.json()[0], Json({{"data_vencimento", "2025-01-20"},
                                     {"descricao", "Retorno"},
                                     {"forma_pagamento", "Plano"},
                                     {"id", 8},
                                     {"paciente_nome", "Ana"},
                                     {"valor_total", 82.0}}));
}

TEST_F(BatchPendingTest, WithoutAnInsurerRowOnlyPatientAndFormList) {
    auto reply = client.get("/api/financeiro/pendentes_convenio?convenio_id=7");
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, answer_json(expected(&Seed::for_insurer_7)));
}

TEST_F(BatchPendingTest, NoInsurerIdListsNothing) {
    for (const char* query : {"", "?convenio_id=", "?convenio_id=55"}) {
        auto reply = client.get(std::string("/api/financeiro/pendentes_convenio") + query);
        EXPECT_EQ(reply.status, 200) << query;
        EXPECT_EQ(reply.body, "[]\n") << query;
    }
}

TEST_F(BatchPendingTest, TheNameIsALikePatternBoundAsAValue) {
    // No patient is on insurer 3 or 4, so only the name can match. The doubled quote stores x' OR
    // 1=1 --, which would change the condition if pasted into the SQL; bound, it is text that no
    // description holds.
    run("INSERT INTO convenios (id, nome) VALUES (3, '%'), (4, 'x'' OR 1=1 --')");
    // "%" is a wildcard of the pattern: every pending receivable of an existing patient.
    Json all = client.get("/api/financeiro/pendentes_convenio?convenio_id=3").json();
    // Of the 13 seeds, 4 and 13 are paid and 7 has no patient, which leaves 10.
    std::size_t pending = 0;
    for (const Seed& s : kSeeds) {
        if (std::string(s.status) == "Pendente" && s.paciente_id != 99) ++pending;
    }
    EXPECT_EQ(all.size(), pending);
    EXPECT_EQ(client.get("/api/financeiro/pendentes_convenio?convenio_id=4").body, "[]\n");
}

}  // namespace
}  // namespace tavolin::finance
