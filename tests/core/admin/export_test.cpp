/*
 * Checks the CSV exports, from the formatting of a single record to the complete files sent by
 * /api/exportar. The route tests insert rows through run, request one export type and compare the
 * whole body byte for byte, including the leading mark, the header line and the CRLF line ends.
 * File names carry a date, so tests that check them take the day both before and after the
 * request. Any logged-in user may export, and the fixture therefore uses an ordinary role.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "core/admin/export_csv.h"
#include "core/db/database.h"
#include "tests/support/sandbox.h"

namespace tavolin {
namespace {

using testing::Reply;
using testing::ServerFixture;

// The UTF-8 byte order mark, which lets spreadsheet programs recognise the encoding of accented
// letters. Each successful export is expected to start with it.
const std::string kBom = "\xEF\xBB\xBF";

void run(const Database& db, std::string_view sql, const Params& params = {}) {
    Connection conn = db.conectar(false);
    conn.execute(sql, params);
    conn.commit();
}

// Gives the local date as eight digits, such as 20250131, which fits the buffer with its
// terminating zero.
std::string today() {
    std::time_t t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    char text[16];
    std::strftime(text, sizeof text, "%Y%m%d", &local);
    return text;
}

// The export's file name carries the day of the request: the day it was sent or answered.
bool named_on_a_day_of(const Reply& reply, const std::string& prefix, const std::string& sent,
                       const std::string& answered) {
    // Accepting both days keeps a test from failing when midnight passes between sending the
    // request and reading the answer.
    const std::string header = reply.header("Content-disposition");
    return header == "attachment; filename=" + prefix + sent + ".csv" ||
           header == "attachment; filename=" + prefix + answered + ".csv";
}

struct ExportTest : ::testing::Test {
    ServerFixture fx;
    void SetUp() override { fx.login_as("ana", "recepcao"); }  // no role is needed
    const Database& db() { return fx.sandbox.db(); }
};

TEST(CsvRecord, QuotesOnlyWhereNeeded) {
    // A field is quoted when it holds a semicolon, a quote, CR or LF, and quotes inside it are
    // doubled. Null becomes an empty field, and a real keeps a decimal part or an exponent, so
    // 150.0 is not shortened to 150. The apostrophe against formulas depends on the first
    // character alone: "=1+1" gets one, "a=1" and " =1" do not. When both rules apply, the
    // apostrophe goes inside the quotes.
    struct Case {
        Json values;
        const char* record;
    } cases[] = {
        {Json::array({"a", "b c", ""}), "a;b c;\r\n"},
        {Json::array({"x;y", "diz \"oi\"", "linha\num", "cr\rlf"}),
         "\"x;y\";\"diz \"\"oi\"\"\";\"linha\num\";\"cr\rlf\"\r\n"},
        {Json::array({nullptr, 7, -3, 150.0, 99.9, 1e16, 0.00001, 0.0}),
         ";7;-3;150.0;99.9;1e+16;1e-05;0.0\r\n"},
        {Json::array({"São Paulo", "'aspas'"}), "São Paulo;'aspas'\r\n"},
        // Texts a spreadsheet would run as formulas; numbers stay numbers.
        {Json::array({"=1+1", "+55 11", "-x", "@a", "\tx", -5, -2.5, "a=1", " =1"}),
         "'=1+1;'+55 11;'-x;'@a;'\tx;-5;-2.5;a=1; =1\r\n"},
        {Json::array({"\r=1", "=A1;B1", "-\"x\""}), "\"'\r=1\";\"'=A1;B1\";\"'-\"\"x\"\"\"\r\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(csv_record(c.values), c.record) << c.values.dump();
}

TEST_F(ExportTest, EmptyDataSetHasTheMarkAndTheHeaderOnly) {
    const std::string day_sent = today();
    Reply reply = fx.client.get("/api/exportar/pacientes");
    const std::string day_answered = today();
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, kBom + "Nome;CPF;Telefone;Email;Endereço\r\n");
    EXPECT_EQ(reply.header("Content-Type"), "text/csv; charset=utf-8");
    // Written with that capitalisation, the name unquoted.
    EXPECT_TRUE(named_on_a_day_of(reply, "pacientes_", day_sent, day_answered))
        << reply.header("Content-disposition");
    EXPECT_EQ(reply.header("Cache-Control"), "public, max-age=0");
}

TEST_F(ExportTest, FieldsWithSeparatorsQuotesAndLineBreaks) {
    // The patient is inactive (ativo 0) and must still be exported. The missing phone leaves two
    // semicolons in a row, so the later columns keep their places.
    run(db(),
        "INSERT INTO pacientes (nome, cpf, telefone_principal, email, endereco, ativo) VALUES "
        "(?, ?, ?, ?, ?, 0)",
        {"Silva; Ana", "123", nullptr, "a@b.c", "Rua \"A\", 5\r\nfundos"});
    run(db(), "INSERT INTO pacientes (nome, endereco) VALUES (?, ?)", {"Zé", "linha\nnova"});
    Reply reply = fx.client.get("/api/exportar/pacientes");
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, kBom +
                              "Nome;CPF;Telefone;Email;Endereço\r\n"
                              "\"Silva; Ana\";123;;a@b.c;\"Rua \"\"A\"\", 5\r\nfundos\"\r\n"
                              "Zé;;;;\"linha\nnova\"\r\n");
}

TEST_F(ExportTest, FinanceJoinsBothTablesByDueDateWithRealsAsFloats) {
    run(db(),
        "INSERT INTO contas_receber (descricao, categoria, valor_total, status, data_vencimento) "
        "VALUES ('Consulta', 'Atendimento', 150, 'Pago', '2025-02-10')");
    run(db(),
        "INSERT INTO contas_pagar (descricao, categoria, valor_total, status, data_vencimento) "
        "VALUES ('Aluguel', 'Fixo', 99.9, 'Pendente', '2025-01-05')");
    // A bill without a due date is not dropped. SQLite sorts NULL before other values, so it comes
    // first in the ascending order, and its status, not given here, is expected as Pendente.
    run(db(),
        "INSERT INTO contas_pagar (descricao, valor_total, data_vencimento) VALUES ('Sem data', "
        "1e16, NULL)");
    const std::string day_sent = today();
    Reply reply = fx.client.get("/api/exportar/financeiro");
    const std::string day_answered = today();
    ASSERT_EQ(reply.status, 200);
    // Tipo tells which table a row came from: contas_pagar gives Despesa, contas_receber gives
    // Receita. The amount inserted as 150 comes out as 150.0.
    EXPECT_EQ(reply.body, kBom +
                              "Data;Descrição;Categoria;Valor;Status;Tipo\r\n"
                              ";Sem data;;1e+16;Pendente;Despesa\r\n"
                              "2025-01-05;Aluguel;Fixo;99.9;Pendente;Despesa\r\n"
                              "2025-02-10;Consulta;Atendimento;150.0;Pago;Receita\r\n");
    EXPECT_TRUE(named_on_a_day_of(reply, "financeiro_", day_sent, day_answered))
        << reply.header("Content-disposition");
}

// An address such as this one used to become a live link when the file was opened.
TEST_F(ExportTest, TextThatWouldRunAsAFormulaIsWrittenAsText) {
    // All three values start with a character that begins a formula. The address also holds quotes
    // and a semicolon, so it gets the apostrophe and the quoting together.
    run(db(), "INSERT INTO pacientes (nome, telefone_principal, endereco) VALUES (?, ?, ?)",
        {"-Ana", "+55 11 5555", "=HYPERLINK(\"http://x\";\"clique\")"});
    Reply reply = fx.client.get("/api/exportar/pacientes");
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body,
              kBom +
                  "Nome;CPF;Telefone;Email;Endereço\r\n"
                  "'-Ana;;'+55 11 5555;;\"'=HYPERLINK(\"\"http://x\"\";\"\"clique\"\")\"\r\n");
}

TEST_F(ExportTest, AppointmentsNeedTheirPatientAndProfessional) {
    run(db(), "INSERT INTO pacientes (id, nome) VALUES (1, 'Ana')");
    run(db(), "INSERT INTO profissionais (id, nome) VALUES (1, 'Dr. Rui')");
    // The third appointment names patient 9, who does not exist, so it has to be left out. The
    // other two are expected newest first, the reverse of their insertion order.
    run(db(),
        "INSERT INTO agendamentos (paciente_id, profissional_id, data_hora_inicio, status, valor) "
        "VALUES (1, 1, '2025-01-02 09:00:00', 'Agendado', 0), "
        "(1, 1, '2025-01-03 10:30:00', 'Finalizado', 200.5), "
        "(9, 1, '2025-01-04 08:00:00', 'Agendado', 10)");
    Reply reply = fx.client.get("/api/exportar/agendamentos");
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, kBom +
                              "Data/Hora;Paciente;Profissional;Status;Valor\r\n"
                              "2025-01-03 10:30:00;Ana;Dr. Rui;Finalizado;200.5\r\n"
                              "2025-01-02 09:00:00;Ana;Dr. Rui;Agendado;0.0\r\n");
}

const std::string kPayoutHeader =
    "Profissional;Comissao %;Qtd Atendimentos;Total Produzido;Valor Repasse\r\n";

TEST_F(ExportTest, ProfessionalsAndPayouts) {
    // Three kinds of professional: inactive with a commission of 40, active without a commission,
    // and active with a commission but no finished appointment.
    run(db(),
        "INSERT INTO profissionais (id, nome, crm, telefone, email, especialidade_id, comissao, "
        "ativo) VALUES (1, 'Dra. Lia', 'CRM 1', '11', 'l@x', 3, 40, 0), "
        "(2, 'Dr. Sem', NULL, NULL, NULL, NULL, NULL, 1), (3, 'Dr. Nada', NULL, NULL, NULL, NULL, "
        "10, 1)");
    // Only Finalizado appointments count. Dra. Lia has 100 + 50.5 = 150.5 from two of them, and
    // 40% of that is 60.2; her scheduled 999 is ignored.
    run(db(),
        "INSERT INTO agendamentos (profissional_id, status, valor) VALUES (1, 'Finalizado', 100), "
        "(1, 'Finalizado', 50.5), (1, 'Agendado', 999), (2, 'Finalizado', 80), (3, 'Cancelado', "
        "70)");
    Reply pros = fx.client.get("/api/exportar/profissionais");
    ASSERT_EQ(pros.status, 200);
    EXPECT_EQ(pros.body, kBom +
                             "Nome;CRM;Telefone;Email;Especialidade (ID)\r\n"
                             "Dra. Lia;CRM 1;11;l@x;3\r\n"
                             "Dr. Sem;;;;\r\n"
                             "Dr. Nada;;;;\r\n");
    Reply payout = fx.client.get("/api/exportar/repasse_geral");
    ASSERT_EQ(payout.status, 200);
    // Without a commission the total is still shown, but the percentage and the payout stay empty
    // instead of becoming zero. Dr. Nada has just a cancelled appointment and gets no line.
    EXPECT_EQ(payout.body, kBom + kPayoutHeader +
                               "Dra. Lia;40.0;2;150.5;60.2\r\n"
                               "Dr. Sem;;1;80.0;\r\n");
}

// Amounts and commissions that an older database holds as texts used to be read as SQLite
// reads them: "150,50" as 150, "R$ 1.234,56" as 0, a commission "12,5" as 12 and "40%" as 40.
TEST_F(ExportTest, PayoutsReadOlderTextsByTheMoneyRule) {
    run(db(),
        "INSERT INTO profissionais (id, nome, comissao) VALUES (1, 'Dra. Lia', 50), "
        "(2, 'Dr. Rui', '12,5'), (3, 'Dr. Sem', '40%')");
    run(db(),
        "INSERT INTO agendamentos (profissional_id, status, valor) VALUES (1, 'Finalizado', "
        "'150,50'), (1, 'Finalizado', 'R$ 1.234,56'), (1, 'Finalizado', 'abc'), "
        "(2, 'Finalizado', 200), (3, 'Finalizado', 100)");
    Reply payout = fx.client.get("/api/exportar/repasse_geral");
    ASSERT_EQ(payout.status, 200);
    // Dra. Lia: 150.50 + 1234.56 = 1385.06, and half of it is 692.53. The unreadable "abc" adds
    // nothing to the sum but is still counted as the third appointment. "12,5" is read as 12.5, so
    // 200 gives 25.0, while "40%" is treated like a missing commission.
    EXPECT_EQ(payout.body, kBom + kPayoutHeader +
                               "Dra. Lia;50.0;3;1385.06;692.53\r\n"
                               "Dr. Rui;12.5;1;200.0;25.0\r\n"
                               "Dr. Sem;;1;100.0;\r\n");
}

TEST_F(ExportTest, UnknownTypesAndFailures) {
    // Type names must match exactly: a capital letter or a trailing space (%20) is enough to be
    // refused.
    for (const char* tipo : {"Pacientes", "caixa", "pacientes%20"}) {
        Reply reply = fx.client.get(std::string("/api/exportar/") + tipo);
        EXPECT_EQ(reply.status, 400) << tipo;
        EXPECT_EQ(reply.body, "{\"erro\":\"Tipo inv\\u00e1lido\"}\n") << tipo;
    }
    // With its table gone, a valid type fails inside the query. The answer gives a fixed message
    // without the database's own error text.
    run(db(), "DROP TABLE profissionais");
    Reply failed = fx.client.get("/api/exportar/profissionais");
    EXPECT_EQ(failed.status, 500);
    EXPECT_EQ(failed.body, "{\"erro\":\"Falha ao exportar\"}\n");
    // With this header a browser would save the error text as if it were the export.
    EXPECT_FALSE(failed.has_header("Content-disposition"));
}

TEST(Export, NeedsASession) {
    ServerFixture fx;
    Reply reply = fx.client.get("/api/exportar/pacientes");
    EXPECT_EQ(reply.status, 401);
    EXPECT_EQ(reply.body, "{\"erro\":\"Acesso negado\"}\n");
}

}  // namespace
}  // namespace tavolin
