/*
 * Posts entries to the saving route and checks the rows it stores or the error it answers. One
 * request becomes one or more instalment rows, in receivables when the type is exactly "receber"
 * and in payables otherwise; the total is split evenly and the due days lie thirty days apart.
 * Most tests start from the valid body that body_with builds, change one field and read the tables
 * back. Refusals must leave all three tables empty, which expect_nothing_stored checks. Tables of
 * cases that store rows clear the target table before each case.
 */
#include <string>
#include <vector>

#include "tests/support/route_test.h"

namespace tavolin::finance {
namespace {

class AccountsSaveTest : public testing::RouteTest {
  protected:
    // A valid receivable body with `key` set to `value` (or removed when `value` is the
    // text "<missing>").
    static Json body_with(const std::string& key, const Json& value) {
        // Without a "parc" key the body stands for a single instalment.
        Json body = {{"tipo", "receber"},
                     {"venc", "2025-01-31"},
                     {"cat", "Ortodontia"},
                     {"desc", "Aparelho"},
                     {"valor", "100"}};
        // The marker removes the key altogether, which the route may treat differently from null:
        // a missing amount is stored as 0, a null one is refused.
        if (value == "<missing>") {
            body.erase(key);
        } else {
            body[key] = value;
        }
        return body;
    }

    Rows receivables() { return query("SELECT * FROM contas_receber ORDER BY id"); }

    // Looks at the cash book and payables too, so a refused receivable that landed elsewhere would
    // be noticed.
    void expect_nothing_stored() {
        EXPECT_EQ(scalar("SELECT count(*) FROM contas_receber"), 0);
        EXPECT_EQ(scalar("SELECT count(*) FROM contas_pagar"), 0);
        EXPECT_EQ(scalar("SELECT count(*) FROM caixa"), 0);
    }
};

TEST_F(AccountsSaveTest, AnEntryInThreeInstalmentsIsDueEveryThirtyDays) {
    auto reply = client.post_json("/api/financeiro/salvar", {{"tipo", "receber"},
                                                             {"venc", "2025-01-31"},
                                                             {"cat", "Ortodontia"},
                                                             {"desc", "Aparelho"},
                                                             {"valor", 100},
                                                             {"parc", 3},
                                                             {"paciente_id", 12}});
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "{\"msg\":\"Ok\"}\n");
    Rows rows = receivables();
    ASSERT_EQ(rows.size(), 3u);
    // Compares the whole row as text, so a new column, a changed default or a rounded amount fails
    // here.
    EXPECT_EQ(answer_json(rows[0]),
              R"({"categoria":"Ortodontia","centro_custo":"","comprovante":null,)"
              R"("data_pagamento":null,"data_vencimento":"2025-01-31",)"
              R"x("descricao":"Aparelho (1/3)","forma_pagamento":"","id":1,)x"
              R"("observacoes":null,"paciente_id":12,"parcela_atual":1,"parcelas":3,)"
              R"("status":"Pendente","valor_pago":0.0,"valor_total":33.333333333333336})"
              "\n");
    // Thirty days and not a month: 2025-01-31 plus 30 passes the 28 days of February and lands on
    // March 2, and 30 more give April 1.
    const char* due[] = {"2025-01-31", "2025-03-02", "2025-04-01"};
    for (std::size_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(rows[k]["descricao"], "Aparelho (" + std::to_string(k + 1) + "/3)");
        // The share is the plain quotient, 33.333333333333336 here, with no rounding to cents and
        // no correction in the last instalment.
        EXPECT_EQ(rows[k]["valor_total"].get<double>(), 100.0 / 3);
        EXPECT_EQ(rows[k]["data_vencimento"], due[k]);
        EXPECT_EQ(rows[k]["parcela_atual"], k + 1);
        EXPECT_EQ(rows[k]["parcelas"], 3);
    }
    EXPECT_EQ(scalar("SELECT count(*) FROM contas_pagar"), 0);
    EXPECT_EQ(scalar("SELECT count(*) FROM caixa"), 0);
}

// In leap year 2024 February has 29 days, so January 31 plus 30 is March 1 and not March 2. A day
// typed as "2025-3-5" is stored with its zeros, as text sorted by date needs.
TEST_F(AccountsSaveTest, DueDaysCrossMonthsLeapDaysAndYears) {
    struct Case {
        const char* venc;
        int parc;
        std::vector<std::string> due;
    } cases[] = {
        {"2024-01-31", 2, {"2024-01-31", "2024-03-01"}},
        {"2025-12-15", 3, {"2025-12-15", "2026-01-14", "2026-02-13"}},
        {"2025-3-5", 1, {"2025-03-05"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.venc);
        run("DELETE FROM contas_receber");
        Json body = body_with("venc", c.venc);
        body["parc"] = c.parc;
        ASSERT_EQ(client.post_json("/api/financeiro/salvar", body).status, 200);
        std::vector<std::string> stored;
        for (const Row& row : receivables()) stored.push_back(row["data_vencimento"]);
        EXPECT_EQ(stored, c.due);
    }
    // The last case had one instalment, and a single one gets no "(1/1)" after its description.
    EXPECT_EQ(scalar("SELECT descricao FROM contas_receber"), "Aparelho");
}

TEST_F(AccountsSaveTest, AmountsAsTheStaffTypeThem) {
    // With both separators present the later kind is the decimal one: "2,500.00" is 2500 and
    // "1.234,56" is 1234.56. A separator that repeats alone marks thousands, as in "1.234.567".
    // Blank or missing amounts count as 0, and negative ones are kept.
    struct Case {
        Json valor;
        double stored;
    } cases[] = {
        {"150,50", 150.5},
        {" 12,5 ", 12.5},
        {"", 0.0},
        {"   ", 0.0},
        {"<missing>", 0.0},
        {"-20,5", -20.5},
        {"12.50", 12.5},
        {85.5, 85.5},
        {"R$ 1.234,56", 1234.56},
        {"1.234,56", 1234.56},
        {0, 0.0},
        {"1e2", 100.0},
        // Thousands separators of either kind before the decimal one.
        {"2,500.00", 2500.0},
        {"1,234.56", 1234.56},
        {"12.345.678,9", 12345678.9},
        {"1.234.567", 1234567.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.valor.dump());
        run("DELETE FROM contas_receber");
        auto reply = client.post_json("/api/financeiro/salvar", body_with("valor", c.valor));
        ASSERT_EQ(reply.status, 200) << reply.body;
        // Compared exactly, so the text must be read to the nearest double.
        EXPECT_EQ(scalar("SELECT valor_total FROM contas_receber").get<double>(), c.stored);
    }
}

// Amounts that are not finite numbers used to be stored, and no list holding them could be
// written as JSON afterwards.
TEST_F(AccountsSaveTest, AmountsThatDoNotReadOrAreNotFiniteAreRefused) {
    // Groups between thousands separators need three digits, so "2,50.0" and "1.234.56" are
    // refused and not guessed at. "1e999" looks like a number but exceeds what a double can hold.
    for (const Json& valor :
         {Json("abc"), Json("inf"), Json("nan"), Json("1e999"), Json("-inf"), Json("1,2,3"),
          Json("1.5,2"), Json("2,50.0"), Json("1,2,3.4"), Json("1.234.56"), Json("R$"),
          Json(nullptr), Json(true), Json::array({1})}) {
        SCOPED_TRACE(valor.dump());
        auto reply = client.post_json("/api/financeiro/salvar", body_with("valor", valor));
        EXPECT_EQ(reply.status, 400);
        EXPECT_EQ(reply.body, "{\"erro\":\"Valor inv\\u00e1lido\"}\n");
    }
    // Checked once after the loop, which is enough as no case may store a row.
    expect_nothing_stored();
}

TEST_F(AccountsSaveTest, InstalmentCounts) {
    const char* const bad_count = "{\"erro\":\"N\\u00famero de parcelas deve ser de 1 a 360\"}\n";
    const char* const bad_value = "{\"erro\":\"Valor inv\\u00e1lido\"}\n";
    // Fractions are cut, so 3.9 gives 3 rows. Null, 0, false, "" and a missing key count as one
    // instalment, but the text "0" and the number 0.5 end up as zero and are refused, with the
    // message for a bad amount. Numbers far beyond the integer range must get the range message
    // and not wrap round into an accepted count.
    struct Case {
        Json parc;
        int status;
        std::size_t rows;
        // Null for the accepted counts, whose reply text is not compared.
        const char* body;  // of a refusal
    } cases[] = {
        {"2", 200, 2, nullptr},
        {3.9, 200, 3, nullptr},
        {" 4 ", 200, 4, nullptr},
        {nullptr, 200, 1, nullptr},
        {0, 200, 1, nullptr},
        {"", 200, 1, nullptr},
        {"<missing>", 200, 1, nullptr},
        {false, 200, 1, nullptr},
        {360, 200, 360, nullptr},
        {-2, 400, 0, bad_count},
        {"-1", 400, 0, bad_count},
        {361, 400, 0, bad_count},
        {"361", 400, 0, bad_count},
        {-1.5, 400, 0, bad_count},
        {"99999999999999999999999", 400, 0, bad_count},
        {1e300, 400, 0, bad_count},
        {"0", 400, 0, bad_value},
        {0.5, 400, 0, bad_value},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.parc.dump());
        run("DELETE FROM contas_receber");
        auto reply = client.post_json("/api/financeiro/salvar", body_with("parc", c.parc));
        ASSERT_EQ(reply.status, c.status) << reply.body;
        if (c.body) {
            EXPECT_EQ(reply.body, c.body);
        }
        const Rows rows = receivables();
        ASSERT_EQ(rows.size(), c.rows);
        for (const Row& row : rows) {
            // Each row carries the total count, and 360 instalments of 100 are checked the same
            // way as one.
            EXPECT_EQ(row["parcelas"], c.rows);
            EXPECT_EQ(row["valor_total"].get<double>(), 100.0 / static_cast<double>(c.rows));
        }
    }
}

TEST_F(AccountsSaveTest, OnlyTheExactTipoReceberRecordsAReceivable) {
    // A deleted row's id is not given again: each payable takes the next one.
    int id = 0;
    // The comparison is exact: the capitalised "Receber", an empty text, null and a number all
    // store a payable. A missing type is another matter and answers an error.
    for (const Json& tipo : {Json("Receber"), Json("pagar"), Json(""), Json(nullptr), Json(5)}) {
        SCOPED_TRACE(tipo.dump());
        run("DELETE FROM contas_pagar");
        ++id;
        Json body = body_with("tipo", tipo);
        body["fornecedor"] = "Dental Sul";
        // Sent although payables have no such column: the expected row below lacks it and the save
        // still succeeds.
        body["paciente_id"] = 3;
        body["cc"] = "Clínica";
        body["forma"] = "Boleto";
        ASSERT_EQ(client.post_json("/api/financeiro/salvar", body).status, 200);
        EXPECT_EQ(scalar("SELECT count(*) FROM contas_receber"), 0);
        EXPECT_EQ(answer_json(Json(query("SELECT * FROM contas_pagar"))),
                  R"([{"categoria":"Ortodontia","centro_custo":"Cl\u00ednica",)"
                  R"("comprovante":null,"data_pagamento":null,"data_vencimento":"2025-01-31",)"
                  R"("descricao":"Aparelho","forma_pagamento":"Boleto","fornecedor":"Dental Sul",)"
                  R"("id":)" +
                      std::to_string(id) +
                      R"(,"observacoes":null,"parcela_atual":1,"parcelas":1,)"
                      R"("status":"Pendente","valor_pago":0.0,"valor_total":100.0}])"
                      "\n");
    }
}

TEST_F(AccountsSaveTest, MissingDueDayOrCategoryIsRefused) {
    for (const char* key : {"venc", "cat"}) {
        // The number 0 counts as not filled in, just like null and an empty text.
        for (const Json& value : {Json("<missing>"), Json(nullptr), Json(""), Json(0)}) {
            SCOPED_TRACE(std::string(key) + " " + value.dump());
            auto reply = client.post_json("/api/financeiro/salvar", body_with(key, value));
            EXPECT_EQ(reply.status, 400);
            EXPECT_EQ(reply.body, "{\"erro\":\"Preencha Vencimento e Categoria\"}\n");
        }
    }
    expect_nothing_stored();
}

TEST_F(AccountsSaveTest, OtherErrorsAnswerErroAoSalvarAndStoreNothing) {
    struct Case {
        const char* name;
        Json body;
        // Null where just the opening words of the message are checked.
        const char* erro;
    } cases[] = {
        {"day and month swapped", body_with("venc", "10/02/2025"),
         "Erro ao salvar: Data de vencimento inválida: 10/02/2025"},
        {"a day the month lacks", body_with("venc", "2025-02-30"),
         "Erro ao salvar: Data de vencimento inválida: 2025-02-30"},
        {"a due day that is a number", body_with("venc", 20250131),
         "Erro ao salvar: Data de vencimento inválida: 20250131"},
        {"no tipo", body_with("tipo", "<missing>"), "Erro ao salvar: 'tipo'"},
        {"no desc", body_with("desc", "<missing>"), "Erro ao salvar: 'desc'"},
        {"a count that is not a whole number", body_with("parc", "abc"),
         "Erro ao salvar: Número de parcelas inválido: abc"},
        {"a body that is a list", Json::array({1, 2}),
         "Erro ao salvar: request body is not a JSON object"},
        {"a patient that is an object", body_with("paciente_id", {{"id", 1}}), nullptr},
    };
    // These answer 500 and not 400, unlike the refusals of amounts, counts and empty fields.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto reply = client.post_json("/api/financeiro/salvar", c.body);
        EXPECT_EQ(reply.status, 500);
        if (c.erro) {
            // Compared after parsing, so the accented letters can be written plainly here.
            EXPECT_EQ(reply.json(), Json({{"erro", c.erro}}));
        } else {
            EXPECT_EQ(reply.json()["erro"].get<std::string>().rfind("Erro ao salvar: ", 0), 0u);
        }
    }
    expect_nothing_stored();
}

TEST_F(AccountsSaveTest, AFailureAmongTheInstalmentsLeavesNoneOfThem) {
    // ABORT undoes the failing insert alone. The two instalments stored before it disappear only
    // if the save rolls back its whole transaction.
    run("CREATE TRIGGER third_fails BEFORE INSERT ON contas_receber WHEN NEW.parcela_atual = 3 "
        "BEGIN SELECT RAISE(ABORT, 'falha simulada'); END");
    Json body = body_with("parc", 4);
    auto reply = client.post_json("/api/financeiro/salvar", body);
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.json(), Json({{"erro", "Erro ao salvar: falha simulada"}}));
    expect_nothing_stored();
    // The write lock and connection were given back: the next save goes through.
    body["parc"] = 2;
    // The trigger is still in place, but two instalments never reach the third that sets it off.
    EXPECT_EQ(client.post_json("/api/financeiro/salvar", body).status, 200);
    EXPECT_EQ(scalar("SELECT count(*) FROM contas_receber"), 2);
}

TEST_F(AccountsSaveTest, ABodyThatIsNotJsonIsTheFramesRefusal) {
    // A wrong content type answers 415 and broken JSON sent as JSON answers 400, neither with the
    // 500 of a failed save.
    EXPECT_EQ(client.send("POST", "/api/financeiro/salvar", "venc=1", "text/plain").status, 415);
    EXPECT_EQ(client.send("POST", "/api/financeiro/salvar", "{", "application/json").status, 400);
    expect_nothing_stored();
}

}  // namespace
}  // namespace tavolin::finance
