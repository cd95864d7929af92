/*
 * Posts a report type and a period to /api/relatorios/gerar and checks both parts of the answer:
 * lista with the rows and resumo with the totals. The fixture stores one data set with equal
 * names, nulls, ids without a row and times around the edges of March 2025. Expected figures are
 * worked out from those rows, so changing one can break several tests. report() sends well-formed
 * requests; the last tests cover bad requests, null amounts and the messages printed on standard
 * output.
 */
#include <gtest/gtest.h>

#include <string>

#include "tests/support/route_test.h"

namespace tavolin::finance {
namespace {

// Compares JSON values whatever the order of object members.
void expect_json(const Json& actual, const char* expected) {
    EXPECT_EQ(answer_json(actual), answer_json(parse_json(expected)));
}

// The appointments just outside March carry 1000 each, so letting one in would visibly spoil a
// total. Patient 99 and professional 99 have no row, which shows which reports depend on that
// partner.
class ReportsTest : public testing::RouteTest {
  protected:
    void SetUp() override {
        login_as("recepcao", "user");
        run("INSERT INTO convenios (id, nome) VALUES (1, 'Unimed'), (2, 'Bradesco'), "
            "(3, 'Unimed')");
        // Bruno is inactive, Carla's birth date is no date, Davi has no insurer, and Eva has an
        // insurer without a row and a birth date with slashes.
        run("INSERT INTO pacientes (id, nome, cpf, convenio_id, data_nascimento, ativo, "
            "created_at) VALUES "
            "(1, 'Ana', '111', 1, '1990-03-25', 1, '2024-01-01 10:00:00'),"
            "(2, 'Bruno', NULL, 2, '1985-03-02', 0, '2024-01-02 10:00:00'),"
            "(3, 'Carla', NULL, 3, 'não sei', 1, '2024-01-03 10:00:00'),"
            "(4, 'Davi', NULL, NULL, '2001-04-09', 1, '2024-01-04 10:00:00'),"
            "(5, 'Eva', NULL, 9, '25/03/1990', 1, '2024-01-05 10:00:00')");
        run("INSERT INTO profissionais (id, nome, comissao) VALUES (1, 'Dr. Silva', 50), "
            "(2, 'Dr. Silva', NULL), (3, 'Dra. Costa', 0)");
        // March 2025 with the days around it.
        run("INSERT INTO agendamentos (paciente_id, profissional_id, data_hora_inicio, status, "
            "valor) VALUES "
            "(1, 1, '2025-02-28 23:59:59', 'Finalizado', 1000),"
            "(1, 1, '2025-03-01 00:00:00', 'Finalizado', 100),"
            "(2, 1, '2025-03-31 23:30:00', 'Finalizado', 200),"
            "(1, 1, '2025-04-01 00:00:00', 'Finalizado', 1000),"
            "(2, 2, '2025-03-10 09:00:00', 'Finalizado', 80),"
            "(4, 2, '2025-03-10 10:00:00', 'Cancelado', 500),"
            "(3, 3, '2025-03-11 09:00:00', 'Finalizado', 60),"
            "(3, 3, '2025-03-11 10:00:00', NULL, NULL),"
            "(99, 3, '2025-03-12 09:00:00', 'Agendado', 30),"
            "(1, 99, '2025-03-12 10:00:00', 'Finalizado', 40),"
            "(1, 1, 'amanhã', 'Finalizado', 7)");
    }

    Json report(const char* tipo, const char* inicio = "2025-03-01",
                const char* fim = "2025-03-31") {
        testing::Reply reply = client.post_json(
            "/api/relatorios/gerar", {{"tipo", tipo}, {"inicio", inicio}, {"fim", fim}});
        EXPECT_EQ(reply.status, 200) << tipo;
        return reply.json();
    }
};

TEST_F(ReportsTest, Appointments) {
    Json r = report("agendamentos");
    // Of 11 appointments 8 start in March, and 2 of those lack their patient or professional. The
    // remaining 6 come in order of start, so index 4 is the one without a status.
    ASSERT_EQ(r["lista"].size(), 6u);  // no orphan, nothing outside the month
    expect_json(r["lista"][0], R"({"data_hora_inicio":"2025-03-01 00:00:00",
        "paciente":"Ana","profissional":"Dr. Silva","status":"Finalizado","valor":100.0})");
    EXPECT_EQ(r["lista"][5]["data_hora_inicio"], "2025-03-31 23:30:00");
    EXPECT_EQ(r["lista"][4]["status"], nullptr);
    const Json& resumo = r["resumo"];
    EXPECT_EQ(resumo["total_qtd"], 8);  // orphans counted
    // This makes 1010: cancelled and scheduled appointments count too, and the null amount adds
    // nothing.
    EXPECT_EQ(resumo["total_valor"], 100.0 + 200 + 80 + 500 + 60 + 30 + 40);
    // labels and data run in parallel. Turning them into an object leaves the order of the
    // statuses open.
    Json counts = Json::object();
    for (std::size_t i = 0; i < resumo["labels"].size(); ++i) {
        counts[resumo["labels"][i].is_null() ? "null" : resumo["labels"][i].get<std::string>()] =
            resumo["data"][i];
    }
    expect_json(counts, R"({"Finalizado":5,"Cancelado":1,"null":1,"Agendado":1})");
}

TEST_F(ReportsTest, ProductionAndPayoutShares) {
    // Dr. Silva's four are 100, 200, 80 and the cancelled 500, so 380 is finished work. Dra.
    // Costa's three include the one for missing patient 99, while the work of missing professional
    // 99 is left out.
    Json prof = report("profissionais");
    // Homonyms share a row; amounts only from finished appointments.
    expect_json(prof["lista"], R"([
        {"profissional":"Dr. Silva","atendimentos":4,"finalizados":3,"faturamento_est":380.0},
        {"profissional":"Dra. Costa","atendimentos":3,"finalizados":1,"faturamento_est":60.0}])");
    expect_json(prof["resumo"], R"({"labels":["Dr. Silva","Dra. Costa"],
        "data_atend":[4,3],"data_fat":[380.0,60.0]})");

    Json rep = report("repasse");
    // The payout splits namesakes by commission, so with the name alone as key one row would
    // overwrite the other.
    Json by_name_and_commission = Json::object();
    for (const Json& row : rep["lista"]) {
        by_name_and_commission[row["nome"].get<std::string>() + "/" + row["comissao"].dump()] = row;
    }
    // 300 at 50 percent pays 150. A null commission gives a null share, but 0 gives 0.0.
    expect_json(by_name_and_commission, R"({
        "Dr. Silva/50.0":{"nome":"Dr. Silva","comissao":50.0,"qtd_atendimentos":2,
                          "total_produzido":300.0,"valor_repasse":150.0},
        "Dr. Silva/null":{"nome":"Dr. Silva","comissao":null,"qtd_atendimentos":1,
                          "total_produzido":80.0,"valor_repasse":null},
        "Dra. Costa/0.0":{"nome":"Dra. Costa","comissao":0.0,"qtd_atendimentos":1,
                          "total_produzido":60.0,"valor_repasse":0.0}})");
    // The null share adds nothing to the payout, yet its 80 counts as produced: 300 + 80 + 60 =
    // 440, and 440 - 150 = 290.
    expect_json(rep["resumo"], R"({"total_produzido":440.0,"total_repasse":150.0,
        "lucro_bruto":290.0})");
}

TEST_F(ReportsTest, InsurersAndPatients) {
    Json conv = report("convenios");
    // Unimed's 4 are two of Ana's and two of Carla's, whose insurers are separate rows of one
    // name. Ana's appointment with the missing professional still counts.
    expect_json(conv["lista"], R"([{"convenio":"Unimed","atendimentos":4},
        {"convenio":"Bradesco","atendimentos":2}])");
    expect_json(conv["resumo"], R"({"labels":["Unimed","Bradesco"],"data":[4,2]})");

    // A period in 1900 still lists all five patients, inactive Bruno included: the dates do not
    // filter this report.
    Json pac = report("pacientes", "1900-01-01", "1900-01-01");
    ASSERT_EQ(pac["lista"].size(), 5u);
    expect_json(pac["lista"][1], R"({"nome":"Bruno","cpf":null,
        "telefone_principal":null,"email":null,"cadastro":"2024-01-02 10:00:00"})");
    expect_json(pac["resumo"], R"({"total":5})");
}

TEST_F(ReportsTest, Birthdays) {
    // Only the month of the start date matters, not its day or year, nor the end date, which even
    // lies before it. Rows are sorted by day. Eva's 25/03/1990 is in March but, stored with
    // slashes, is not picked up.
    Json r = report("aniversariantes", "2030-03-17", "1999-01-01");
    expect_json(r["lista"], R"([
        {"nome":"Bruno","dia":"02/03","telefone_principal":null},
        {"nome":"Ana","dia":"25/03","telefone_principal":null}])");
    EXPECT_EQ(r["resumo"], Json::object());
}

TEST_F(ReportsTest, ForecastAndClosing) {
    // Equal ids in both tables; seven categories of receivables.
    run("INSERT INTO contas_receber (id, descricao, categoria, valor_total, status, "
        "data_vencimento, data_pagamento, forma_pagamento) VALUES "
        "(1, 'r1', 'A', 10, 'Pago', '2025-03-05', '2025-03-05', 'Pix'),"
        "(2, 'r2', 'B', 20, 'Pendente', '2025-03-02', NULL, NULL),"
        "(3, 'r3', 'C', 30, 'Pago', '2025-03-09', '2025-03-31', NULL),"
        "(4, 'r4', 'D', 40, 'Pago', '2025-03-09', '2025-04-01', 'Pix'),"
        "(5, 'r5', 'E', 50, 'Pendente', '2025-03-10', '2025-03-10', 'Pix'),"
        "(6, 'r6', 'F', 60, 'Pago', '2025-03-11', '2025-03-01', 'Pix'),"
        "(7, 'r7', NULL, 70, 'Pago', '2025-03-12', NULL, NULL),"
        "(8, 'r8', 'A', 5, 'Pago', '2025-04-01', NULL, NULL)");
    run("INSERT INTO contas_pagar (id, fornecedor, descricao, categoria, valor_total, "
        "valor_pago, status, data_vencimento, data_pagamento) VALUES "
        "(1, 'Luz', 'p1', 'X', 15, 15, 'Pago', '2025-03-05', '2025-03-20'),"
        "(2, 'Água', 'p2', 'Y', 25, 5, 'Pendente', '2025-02-28', '2025-03-21')");
    Json fin = report("financeiro");
    // Ids repeat across the two tables, so each row is noted by the first letter of its type and
    // its id. On the same due date R1 precedes D1.
    std::string order;
    for (const Json& row : fin["lista"]) order += row["tipo"].get<std::string>()[0] + std::to_string(row["id"].get<int>()) + " ";
    EXPECT_EQ(order, "R2 R1 D1 R3 R4 R5 R6 R7 ");
    expect_json(fin["lista"][2], R"({"id":1,"data":"2025-03-05","descricao":"p1",
        "categoria":"X","tipo":"Despesa","valor":15.0,"forma_pagamento":null,"status":"Pago"})");
    // Receivables due in March count whether paid or pending. Only the five largest categories are
    // given, with null as one of its own, so B with 20 and A with 10 drop out.
    expect_json(fin["resumo"], R"({"receita":280.0,"despesa":15.0,"saldo":265.0,
        "cat_labels":[null,"F","E","D","C"],"cat_values":[70.0,60.0,50.0,40.0,30.0]})");

    // The closing goes by payment date, both ends included. Receivables must also be 'Pago': r1
    // and r6 give Pix 70 and r3 gives 30, while pending r5 is left out. Expenses count by amount
    // paid, whatever their status: 15 + 5 = 20.
    Json close = report("fechamento");
    Json totals = Json::object();
    for (const Json& row : close["lista"]) totals[row["forma_pagamento"].dump()] = row["total"];
    expect_json(totals, R"({"\"Pix\"":70.0,"null":30.0})");
    expect_json(close["resumo"], R"({"total_entradas":100.0,"total_saidas":20.0,
        "saldo_periodo":80.0})");

    Json empty = report("financeiro", "2030-01-01", "2030-01-31");
    expect_json(empty["resumo"], R"({"receita":0,"despesa":0,"saldo":0,
        "cat_labels":[],"cat_values":[]})");
}

TEST_F(ReportsTest, RequestsThatRunNoReport) {
    ::testing::internal::CaptureStdout();
    // The type is matched with its exact case. For an unknown one the unreadable end date "x"
    // raises no message.
    for (const char* tipo : {"Agendamentos", "outro"}) {
        EXPECT_EQ(client.post_json("/api/relatorios/gerar",
                                   {{"tipo", tipo}, {"inicio", "2025-03-01"}, {"fim", "x"}})
                      .body,
                  "{\"lista\":[],\"resumo\":{}}\n");
    }
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");

    ::testing::internal::CaptureStdout();
    testing::Reply no_tipo =
        client.post_json("/api/relatorios/gerar", {{"inicio", "2025-03-01"}, {"fim", "x"}});
    testing::Reply slashes = client.post_json(
        "/api/relatorios/gerar",
        {{"tipo", "aniversariantes"}, {"inicio", "01/03/2025"}, {"fim", "x"}});
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(no_tipo.body, "{\"lista\":[],\"resumo\":{}}\n");
    EXPECT_EQ(slashes.body, "{\"lista\":[],\"resumo\":{}}\n");
    EXPECT_EQ(out,
              "Erro Rel: 'tipo'\n"
              "Erro Rel: time data '01/03/2025' does not match format '%Y-%m-%d'\n");

    // An absent end date gives 500 even for the patient list, whose rows do not depend on the
    // period. The requests above did send one, if only "x".
    EXPECT_EQ(client.post_json("/api/relatorios/gerar", {{"tipo", "pacientes"}, {"inicio", "x"}})
                  .status,
              500);
}

TEST_F(ReportsTest, ANullAmountStopsTheSumsButKeepsTheList) {
    // The row is due and paid in March and marked 'Pago', so both reports pick it up. Its null
    // form of payment still makes one group in the closing.
    run("INSERT INTO contas_receber (descricao, valor_total, status, data_vencimento, "
        "data_pagamento) VALUES ('sem valor', NULL, 'Pago', '2025-03-03', '2025-03-04')");
    // The forecast adds up its rows, the closing its groups: neither takes a null.
    for (const char* tipo : {"financeiro", "fechamento"}) {
        ::testing::internal::CaptureStdout();
        Json r = report(tipo);
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(r["lista"].size(), 1u) << tipo;
        EXPECT_EQ(r["resumo"], Json::object()) << tipo;
        // rfind from position 0 tests only how the output begins, leaving the rest of the message
        // open.
        EXPECT_EQ(out.rfind("Erro Rel: ", 0), 0u) << out;
    }
}

}  // namespace
}  // namespace tavolin::finance
