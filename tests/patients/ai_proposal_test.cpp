#include <gtest/gtest.h>

#include <sstream>

#include "core/db/database.h"
#include "patients/note_proposal.h"
#include "tests/patients/ai_test.h"

namespace tavolin::testing {
namespace {

class ProposalTest : public AiTest {
  protected:
    // The base set-up has to come first, since it starts the application and points its settings
    // at the fake service. The default answer carries the text {"qp": "ok"}, so a successful
    // proposal replies {"qp":"ok"} and a line feed unless a test registers something else.
    void SetUp() override {
        AiTest::SetUp();
        service.answer(kGeneratePath, FakeAnswer::reply(200, model_answer("{\"qp\": \"ok\"}")));
    }

    // Sex and birth date are Json rather than strings so that a test can pass null and store a
    // missing value.
    void add_patient(int id, const Json& sexo, const Json& nascimento) {
        run("INSERT INTO pacientes (id, nome, sexo, data_nascimento) VALUES (?, ?, ?, ?)",
            {id, "Paciente " + std::to_string(id), sexo, nascimento});
    }
    void add_record(int patient, const char* date, const Json& subjetivo) {
        run("INSERT INTO prontuarios (paciente_id, data_atendimento, subjetivo) VALUES (?, ?, ?)",
            {patient, date, subjetivo});
    }

    // The prompt of the last call to the service, as lines.
    std::vector<std::string> last_prompt_lines() {
        // Takes the last recorded request, so call it after the proposal it is meant to describe
        // and before the next one.
        auto requests = service.requests();
        if (requests.empty()) return {};
        std::string prompt =
            parse_json(requests.back().body)["contents"][0]["parts"][0]["text"].get<std::string>();
        std::vector<std::string> lines;
        std::stringstream in(prompt);
        for (std::string line; std::getline(in, line, '\n');) lines.push_back(line);
        // getline yields nothing after a final line feed, so the empty last line is added by hand.
        // "a\n" becomes "a" and "", which keeps the count at line feeds plus one; an empty prompt
        // still gives no lines.
        if (!prompt.empty() && prompt.back() == '\n') lines.emplace_back();
        return lines;
    }
};

// Null, false, both zeros, empty text, an empty array and an empty object all count as a missing
// id. No patient is added here, so an id that got as far as the lookup would not bring this 400.
TEST_F(ProposalTest, AnEmptyIdIsRefusedBeforeTheDatabaseAndTheService) {
    for (const Json& id : {Json(), Json(false), Json(0), Json(0.0), Json(""), Json::array(),
                           Json::object()}) {
        Exchange done = propose(Json{{"paciente_id", id}, {"qp", "x"}});
        EXPECT_EQ(done.reply.status, 400) << id.dump();
        EXPECT_EQ(done.reply.body, "{\"erro\":\"ID faltando\"}\n") << id.dump();
    }
    // Leaving the member out altogether has to give the same answer as an empty value.
    Exchange missing = propose(Json{{"qp", "x"}});
    EXPECT_EQ(missing.reply.body, "{\"erro\":\"ID faltando\"}\n");
    // Connections are counted, not requests, so even a connection opened and then dropped would
    // show.
    EXPECT_EQ(service.connections(), 0);
}

// Bodies the route cannot read as an object: cut-off JSON gives 400, a wrong content type 415, and
// valid JSON that is an array or a number 500.
TEST_F(ProposalTest, BodiesThatAreNoObjectGetTheFramesAnswers) {
    struct Case {
        const char* body;
        const char* type;
        int status;
    } cases[] = {
        {"{\"paciente_id\": 1", "application/json", 400},
        {"{\"paciente_id\": 1}", "text/plain", 415},
        {"[1]", "application/json", 500},
        {"7", "application/json", 500},
    };
    for (const auto& c : cases) {
        // Sent raw, because propose() can only post well-formed JSON through post_json.
        Reply reply = client.send("POST", "/api/ia/analisar_atendimento", c.body, c.type);
        EXPECT_EQ(reply.status, c.status) << c.body;
        // These replies must not take the route's own {"erro": ...} form, which clients would read
        // as a message about the proposal.
        EXPECT_EQ(reply.body.find("erro"), std::string::npos) << c.body;
    }
    EXPECT_EQ(service.connections(), 0);
}

// An unknown patient is answered with status 200 and an erro member, unlike the 400 for a missing
// id. Three spaces are not an empty text, so they pass the missing-id check and fail only at the
// lookup.
TEST_F(ProposalTest, AnIdOfNoPatientEndsBeforeAnyCall) {
    // With one patient present, a lookup that ignored the id would find a row and go on to the
    // service.
    add_patient(1, "F", "1990-01-01");
    for (const Json& id : {Json(99), Json("   "), Json("abc")}) {
        Exchange done = propose(Json{{"paciente_id", id}});
        EXPECT_EQ(done.reply.status, 200) << id.dump();
        EXPECT_EQ(done.reply.json(), Json({{"erro", "Paciente não encontrado"}})) << id.dump();
        EXPECT_EQ(done.console, "❌ Erro IA: Paciente não encontrado\n");
    }
    EXPECT_EQ(service.connections(), 0);
}

TEST_F(ProposalTest, ThePromptAndTheCallToTheService) {
    add_patient(7, "F", "1980-05-02");
    add_patient(8, "M", "1970-01-01");
    // The records go in out of date order, and the prompt must show March before February and
    // leave January out: the two latest by date, not by insertion. Patient 8 has the newest record
    // of all, which must not slip into this history.
    add_record(7, "2024-01-10 09:00:00", "Dor lombar");
    add_record(7, "2024-03-05 10:00:00", nullptr);
    add_record(7, "2024-02-01 08:00:00", "linha 1\nlinha 2");
    add_record(8, "2025-06-01 08:00:00", "outro paciente");
    service.answer(kGeneratePath,
                   FakeAnswer::reply(200, model_answer("```json\n{\"qp\": \"Cefaleia\", "
                                                       "\"cid_sugestao\": [{\"codigo\": \"G44\", "
                                                       "\"nome\": \"Cefaleia tensional\"}]}\n```")));
    // The snapshots are compared at the end to show that a proposal changes neither table.
    const std::string patients_before = snapshot("pacientes");
    const std::string records_before = snapshot("prontuarios");

    // Declared outside the block so that the result stays for the checks while the lock holder is
    // destroyed as soon as the call returns.
    Exchange done;
    {
        // The proposal only reads: it runs while another request holds the write lock.
        WriteBlock writer(sandbox.db());
        // The quotes around "sentada" must reach the prompt as typed, without escaping, although
        // they sit inside a quoted value.
        done = propose(Json{{"paciente_id", 7}, {"qp", "Cefaleia"}, {"s", "Dor há 2 dias"},
                            {"o", "PA 12x8 \"sentada\""}});
    }

    EXPECT_EQ(done.reply.status, 200);
    // The reply puts cid_sugestao before qp, while the console line keeps the order and spacing of
    // the model's text with its fence removed.
    EXPECT_EQ(done.reply.body,
              "{\"cid_sugestao\":[{\"codigo\":\"G44\",\"nome\":\"Cefaleia tensional\"}],"
              "\"qp\":\"Cefaleia\"}\n");
    EXPECT_EQ(done.console,
              "🤖 IA RESP: {\"qp\": \"Cefaleia\", \"cid_sugestao\": [{\"codigo\": \"G44\", "
              "\"nome\": \"Cefaleia tensional\"}]}\n");

    // The prompt is compared byte for byte: the leading line feed, the indentation and the eight
    // closing spaces without a line feed all count. In rule 1 the doubled backslash stands for a
    // backslash and an n that the model reads, not for a line break.
    const std::string prompt =
        "\n"
        "        Atue como Médico Auxiliar. Sua função é ORGANIZAR e COMPLETAR o prontuário, não "
        "inventar dados que contradigam o médico.\n"
        "\n"
        "        DADOS DO PACIENTE: F, 1980-05-02. ALERGIAS: None.\n"
        "        HISTÓRICO: 2024-03-05 10:00:00: None | 2024-02-01 08:00:00: linha 1\n"
        "linha 2\n"
        "\n"
        "        O QUE O MÉDICO JÁ DIGITOU (RESPEITE ISSO):\n"
        "        - Queixa (QP): \"Cefaleia\"\n"
        "        - Subjetivo (S): \"Dor há 2 dias\"\n"
        "        - Objetivo/Sinais Vitais (O): \"PA 12x8 \"sentada\"\"\n"
        "\n"
        "        TAREFA:\n"
        "        Gere um JSON para preencher a tela.\n"
        "        \n"
        "        REGRAS CRÍTICAS:\n"
        "        1. \"prescricao\": Deve ser uma STRING ÚNICA com quebras de linha (\\n). NÃO "
        "retorne lista/array. Ex: \"Dipirona 500mg...\\nAmoxicilina...\".\n"
        "        2. \"o\" (Objetivo): SE o médico digitou sinais vitais (PA, Temp, FC) no texto "
        "acima, VOCÊ DEVE MANTÊ-LOS EXATAMENTE IGUAIS no início do texto. Depois acrescente o "
        "exame físico sugerido.\n"
        "        3. \"s\" (Subjetivo): Organize o relato do médico em linguagem culta, mas "
        "mantenha a história original.\n"
        "\n"
        "        JSON RETORNO:\n"
        "        {\n"
        "            \"qp\": \"Texto curto\",\n"
        "            \"s\": \"Texto formatado\",\n"
        "            \"o\": \"Texto formatado (Sinais vitais originais + Exame físico)\",\n"
        "            \"a\": \"Hipótese diagnóstica\",\n"
        "            \"p\": \"Conduta/Plano\",\n"
        "            \"prescricao\": \"TEXTO DA RECEITA (String única)\",\n"
        "            \"exames\": \"Lista de exames (String)\",\n"
        "            \"cid_sugestao\": [{ \"codigo\": \"CID\", \"nome\": \"Doença\" }]\n"
        "        }\n"
        "        ";
    auto requests = service.requests();
    // Stops the test here on a wrong count, because requests[0] below needs an element.
    ASSERT_EQ(requests.size(), 1u);
    const RecordedRequest& call = requests[0];
    EXPECT_EQ(call.method, "POST");
    // The whole target is compared, so a key appended as a query parameter would fail here; it
    // belongs in the header checked next.
    EXPECT_EQ(call.target, "/v1beta/models/gemini-2.0-flash:generateContent");
    EXPECT_EQ(call.header("x-goog-api-key"), "AIza-gemini-key-0123456789");
    EXPECT_EQ(call.header_count("x-goog-api-key"), 1u);
    EXPECT_EQ(call.header("Content-Type"), "application/json");
    const Json expected{
        {"contents", Json::array({Json{{"parts", Json::array({Json{{"text", prompt}}})}}})},
        {"generationConfig", Json{{"temperature", 0.3}}},
        {"safetySettings",
         Json::array({Json{{"category", "HARM_CATEGORY_DANGEROUS_CONTENT"}, {"threshold", "BLOCK_NONE"}},
                      Json{{"category", "HARM_CATEGORY_HARASSMENT"}, {"threshold", "BLOCK_NONE"}},
                      Json{{"category", "HARM_CATEGORY_HATE_SPEECH"}, {"threshold", "BLOCK_NONE"}},
                      Json{{"category", "HARM_CATEGORY_SEXUALLY_EXPLICIT"},
                           {"threshold", "BLOCK_NONE"}}})}};
    EXPECT_EQ(parse_json(call.body), expected);  // member order included
    EXPECT_EQ(last_prompt_lines().size(), 32u);  // 31 lines, one a value with a line feed

    EXPECT_EQ(snapshot("pacientes"), patients_before);
    EXPECT_EQ(snapshot("prontuarios"), records_before);
}

TEST_F(ProposalTest, ValuesOfThePromptLines) {
    add_patient(7, nullptr, nullptr);
    add_patient(9, "M", "02/03/1950");
    add_record(9, "2023-01-01", "Única");
    // A date of digits only is stored as a number; the history still compares it as text.
    add_patient(11, "F", "1990-01-01");
    add_record(11, "2024-03-05 10:00:00", "texto");
    // Compared as text, "20250401" beats "2024-03-05 10:00:00" at the fourth character, 5 against
    // 4, so this record must be listed first.
    add_record(11, "20250401", "número");
    struct Case {
        Json body;
        std::vector<std::string> lines;  // prompt lines 4, 5, 8, 9 and 10
    } cases[] = {
        {Json{{"paciente_id", 7}},
         {"        DADOS DO PACIENTE: None, None. ALERGIAS: None.", "        HISTÓRICO: ",
          "        - Queixa (QP): \"\"", "        - Subjetivo (S): \"\"",
          "        - Objetivo/Sinais Vitais (O): \"\""}},
        {Json{{"paciente_id", "9"}, {"qp", nullptr}, {"s", nullptr}, {"o", 38}},
         {"        DADOS DO PACIENTE: M, 02/03/1950. ALERGIAS: None.",
          "        HISTÓRICO: 2023-01-01: Única", "        - Queixa (QP): \"None\"",
          "        - Subjetivo (S): \"None\"", "        - Objetivo/Sinais Vitais (O): \"38\""}},
        {Json{{"paciente_id", 9.0}, {"qp", 36.6}, {"s", true}, {"o", "PA 12x8"}},
         {"        DADOS DO PACIENTE: M, 02/03/1950. ALERGIAS: None.",
          "        HISTÓRICO: 2023-01-01: Única", "        - Queixa (QP): \"36.6\"",
          "        - Subjetivo (S): \"True\"", "        - Objetivo/Sinais Vitais (O): \"PA 12x8\""}},
        {Json{{"paciente_id", 11}},
         {"        DADOS DO PACIENTE: F, 1990-01-01. ALERGIAS: None.",
          "        HISTÓRICO: 20250401: número | 2024-03-05 10:00:00: texto",
          "        - Queixa (QP): \"\"", "        - Subjetivo (S): \"\"",
          "        - Objetivo/Sinais Vitais (O): \"\""}},
    };
    for (const auto& c : cases) {
        Exchange done = propose(c.body);
        EXPECT_EQ(done.reply.body, "{\"qp\":\"ok\"}\n") << c.body.dump();
        auto lines = last_prompt_lines();
        // The fixed count guards the indexing below and also shows that no value added or removed
        // a line.
        ASSERT_EQ(lines.size(), 31u) << c.body.dump();
        // Indices are one less than the line numbers named in the struct. The extra parentheses
        // keep the macro from splitting the braced list at its commas.
        EXPECT_EQ((std::vector<std::string>{lines[3], lines[4], lines[7], lines[8], lines[9]}),
                  c.lines)
            << c.body.dump();
    }
}

TEST_F(ProposalTest, CodeFencesAreRemovedBeforeTheParse) {
    struct Case {
        const char* text;
        const char* cleaned;
    } cases[] = {
        {"```json\n{\"a\": 1}\n```", "{\"a\": 1}"},
        {"{\"p\": \"use ``` aqui\"}", "{\"p\": \"use  aqui\"}"},
        {"```json c", "c"},
        {"``````json```{\"a\":```json 2}``````", "{\"a\": 2}"},
        {"````", "`"},
        {" \n\t\u00a0{\"a\": 1}\u3000\r\n", "{\"a\": 1}"},
        {"```JSON\n[1]\n```", "JSON\n[1]"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(patients::without_code_fences(c.text), c.cleaned) << c.text;
    }

    add_patient(1, "F", "1990-01-01");
    service.answer(kGeneratePath,
                   FakeAnswer::reply(200, model_answer("```json\n{\"p\": \"Repouso ```\"}\n```")));
    Exchange done = propose(Json{{"paciente_id", 1}});
    EXPECT_EQ(done.reply.body, "{\"p\":\"Repouso \"}\n");
    EXPECT_EQ(done.console, "🤖 IA RESP: {\"p\": \"Repouso \"}\n");

    // Whole numbers beyond 64 bits keep their digits.
    service.answer(kGeneratePath,
                   FakeAnswer::reply(200, model_answer("{\"n\": -12345678901234567890123}")));
    EXPECT_EQ(propose(Json{{"paciente_id", 1}}).reply.body, "{\"n\":-12345678901234567890123}\n");
}

TEST_F(ProposalTest, EveryFailureOfTheCallIsAnsweredWithStatus200AndAnErro) {
    add_patient(1, "F", "1990-01-01");
    // The Location header gives the client something to follow. The expected result is an error
    // naming 307 and a single recorded request.
    FakeAnswer moved = FakeAnswer::reply(307, "");
    moved.headers.emplace_back("Location", "/v1beta/models/other:generateContent");
    // A row with an exact erro is compared whole; one with null is only searched for part, where
    // the wording comes from a parser or the network layer. The quota row holds the byte FF, which
    // is not valid UTF-8 and must arrive as U+FFFD. The closed connection has an empty part, which
    // matches any text, so there the check for a non-empty message does the work.
    struct Case {
        const char* what;
        FakeAnswer answer;
        const char* erro;  // exact, or nothing to only look for `part`
        const char* part;
    } cases[] = {
        {"service error", FakeAnswer::reply(500, "{\"error\": {\"code\": 500}}"),
         "Serviço de IA respondeu 500: {\"error\": {\"code\": 500}}", ""},
        {"quota", FakeAnswer::reply(429, "quota \xff", "text/plain"),
         "Serviço de IA respondeu 429: quota \uFFFD", ""},
        {"redirect", moved, "Serviço de IA respondeu 307: ", ""},
        {"blocked prompt",
         FakeAnswer::reply(200, "{\"promptFeedback\": {\"blockReason\": \"SAFETY\"}}"),
         "Resposta da IA sem texto (bloqueio: SAFETY)", ""},
        {"no content",
         FakeAnswer::reply(200, "{\"candidates\": [{\"finishReason\": \"RECITATION\"}]}"),
         "Resposta da IA sem texto (fim: RECITATION)", ""},
        {"text not a text", FakeAnswer::reply(200, model_answer("x").replace(
                                                       model_answer("x").find("\"x\""), 3, "42")),
         "Resposta da IA sem texto", ""},
        {"answer not JSON", FakeAnswer::reply(200, "<html>"), nullptr, "parse error"},
        {"cleaned text not JSON", FakeAnswer::reply(200, model_answer("Aqui está o JSON: {")),
         nullptr, "parse error"},
        {"cleaned text empty", FakeAnswer::reply(200, model_answer("```json\n```")), nullptr,
         "parse error"},
        {"connection closed", FakeAnswer::closed(), nullptr, ""},
    };
    for (const auto& c : cases) {
        service.answer(kGeneratePath, c.answer);
        // Requests add up over the loop, so each row is measured against the count before its own
        // call.
        const std::size_t before = service.requests().size();

        Exchange done = propose(Json{{"paciente_id", 1}});

        EXPECT_EQ(done.reply.status, 200) << c.what;
        const Json answer = done.reply.json();
        // Asserted, because reading erro as a string below needs it to exist; the size check rules
        // out a partial proposal beside the error.
        ASSERT_TRUE(answer.is_object() && answer.size() == 1 && answer.contains("erro")) << c.what;
        const std::string erro = answer["erro"].get<std::string>();
        if (c.erro != nullptr) {
            EXPECT_EQ(erro, c.erro) << c.what;
        } else {
            EXPECT_NE(erro.find(c.part), std::string::npos) << c.what << ": " << erro;
            EXPECT_FALSE(erro.empty()) << c.what;
        }
        // Only the error line is searched for, so a row may print other lines as well.
        EXPECT_NE(done.console.find("❌ Erro IA: " + erro + "\n"), std::string::npos)
            << c.what << ": " << done.console;
        EXPECT_EQ(service.requests().size(), before + 1) << c.what << ": one call, no retry";
    }
}

}  // namespace
}  // namespace tavolin::testing
