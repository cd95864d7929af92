#include <gtest/gtest.h>

#include <filesystem>

#include "core/text/text.h"
#include "tests/patients/ai_test.h"

namespace tavolin::testing {
namespace {

namespace fs = std::filesystem;

// The system prompt line by line: leading blanks and the text after them.
std::string system_prompt() {
    const std::pair<int, const char*> lines[] = {
        {0, ""},
        {8, "Você é um médico assistente experiente. "},
        {8, "Sua tarefa é transcrever e estruturar o ditado médico em um JSON técnico."},
        {8, ""},
        {8, "Regras para os campos:"},
        {8, "- \"queixa\": Resumo curto da queixa principal."},
        {8, "- \"historico\": História da doença atual (Anamnese) detalhada."},
        {8, "- \"diagnostico\": Hipótese diagnóstica. SE POSSÍVEL, inclua o código CID-10 entre "
            "parênteses. Ex: \"Enxaqueca (G43)\"."},
        {8, "- \"conduta\": Apenas a prescrição e orientações. Use quebras de linha ("},
        {0, ") para separar cada medicamento ou instrução."},
        {8, ""},
        {8, "Retorne APENAS o JSON válido."},
        {8, ""},
    };
    std::string prompt;
    for (const auto& [blanks, text] : lines) {
        if (&text != &lines[0].second) prompt += '\n';
        prompt += std::string(static_cast<std::size_t>(blanks), ' ') + text;
    }
    return prompt;
}

using DictationTest = AiTest;

std::vector<std::string> folder_listing(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        names.push_back(entry.path().string() + " " + std::to_string(entry.is_regular_file()
                                                                          ? entry.file_size()
                                                                          : 0));
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(DictationTest, WithoutAnAudioFilePartNothingIsSent) {
    struct Case {
        const char* what;
        std::function<Reply()> send;
    } cases[] = {
        {"file part under another name",
         [&] {
             return client.post_multipart("/api/ia/ouvir_medico", {{"file", "a.webm", "x"}});
         }},
        {"plain field named audio",
         [&] {
             return client.post_multipart("/api/ia/ouvir_medico", {{"audio", std::nullopt, "x"}});
         }},
        {"url-encoded body",
         [&] {
             return client.send("POST", "/api/ia/ouvir_medico", "audio=x",
                                "application/x-www-form-urlencoded");
         }},
        {"JSON body",
         [&] {
             return client.post_json("/api/ia/ouvir_medico", Json{{"audio", "x"}});
         }},
        {"no body", [&] { return client.send("POST", "/api/ia/ouvir_medico"); }},
        // Regression: a typed field used to pass for the recording.
        {"field named audio with an audio type",
         [&] {
             return post_part(
                 "Content-Disposition: form-data; name=\"audio\"\r\n"
                 "Content-Type: audio/webm\r\n");
         }},
    };
    for (const auto& c : cases) {
        Reply reply = c.send();
        EXPECT_EQ(reply.status, 400) << c.what;
        EXPECT_EQ(reply.body, "{\"erro\":\"Nenhum \\u00e1udio enviado\"}\n") << c.what;
    }
    EXPECT_EQ(service.connections(), 0);

    Client anonymous(server.port());
    Reply refused =
        anonymous.post_multipart("/api/ia/ouvir_medico", {{"audio", "a.webm", "x"}});
    EXPECT_EQ(refused.status, 401);
    EXPECT_EQ(service.connections(), 0);
}

// Regression: a file part without a type used to be taken for a plain field.
TEST_F(DictationTest, AnyPartWithAFilenameIsTheRecording) {
    service.answer(kTranscriptionPath, FakeAnswer::reply(200, "{\"text\": \"ok\"}"));
    service.answer(kChatPath, FakeAnswer::reply(200, chat_answer("{\"q\": 1}")));
    const char* headers[] = {
        "Content-Disposition: form-data; name=\"audio\"; filename=\"\"\r\n",
        "Content-Disposition: form-data; name=\"audio\"; filename=\"blob\"\r\n"
        "Content-Type: audio/webm;codecs=opus\r\n",
        "content-disposition: form-data; filename=gravacao.webm; name=audio\r\n",
    };
    for (const char* part_headers : headers) {
        const std::size_t calls = service.requests().size();
        Reply reply = post_part(part_headers);
        EXPECT_EQ(reply.status, 200) << part_headers;
        EXPECT_EQ(reply.body, "{\"q\":1}\n") << part_headers;
        const auto requests = service.requests();
        ASSERT_EQ(requests.size(), calls + 2) << part_headers;
        EXPECT_EQ(multipart_parts(requests[calls]).at(0).content, "RIFF-audio") << part_headers;
    }
}

TEST_F(DictationTest, SendsTheRecordingThenTheTranscriptAndAnswersTheModelsJson) {
    std::string recording;
    for (unsigned i = 0; i < 1500 * 1024; ++i) recording += static_cast<char>(i * 131 % 256);
    const std::string transcript = "Dor \"forte\" na nuca \\ há 3 dias\nsem febre 🤕";
    service.answer(kTranscriptionPath,
                   FakeAnswer::reply(200, answer_json(Json{{"text", transcript}})));
    service.answer(kChatPath,
                   FakeAnswer::reply(200, chat_answer("{\"queixa\": \"Cefaleia\", \"historico\": "
                                                      "\"3 dias\", \"diagnostico\": \"Tensional "
                                                      "(G44)\", \"conduta\": \"Dipirona\\nRepouso\"}")));
    const auto data_before = folder_listing(sandbox.app().folders.data_dir);

    Exchange done = captured([&] {
        return client.post_multipart("/api/ia/ouvir_medico", {{"paciente", std::nullopt, "7"},
                                                              {"foto", "f.png", "PNG"},
                                                              {"audio", "x.ogg", recording},
                                                              {"audio", "y.ogg", "second"}});
    });

    EXPECT_EQ(done.reply.status, 200);
    EXPECT_EQ(done.reply.body,
              "{\"conduta\":\"Dipirona\\nRepouso\",\"diagnostico\":\"Tensional (G44)\","
              "\"historico\":\"3 dias\",\"queixa\":\"Cefaleia\"}\n");
    EXPECT_EQ(done.console, "🎙️ Texto ouvido: " + transcript + "\n");

    auto requests = service.requests();
    ASSERT_EQ(requests.size(), 2u);
    const RecordedRequest& heard = requests[0];
    EXPECT_EQ(heard.method, "POST");
    EXPECT_EQ(heard.target, "/groq/openai/v1/audio/transcriptions");
    EXPECT_EQ(heard.header("Authorization"), "Bearer gsk-speech-key-0123456789");
    auto parts = multipart_parts(heard);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].name, "file");
    EXPECT_EQ(parts[0].filename, std::optional<std::string>("audio.webm"));
    EXPECT_EQ(parts[0].content_type, std::optional<std::string>("audio/webm"));
    EXPECT_TRUE(parts[0].content == recording) << parts[0].content.size();
    EXPECT_EQ(parts[1].name, "model");
    EXPECT_EQ(parts[1].filename, std::nullopt);
    EXPECT_EQ(parts[1].content_type, std::nullopt);
    EXPECT_EQ(parts[1].content, "whisper-large-v3-turbo");

    const RecordedRequest& chat = requests[1];
    EXPECT_EQ(chat.method, "POST");
    EXPECT_EQ(chat.target, "/groq/openai/v1/chat/completions");
    EXPECT_EQ(chat.header("Authorization"), "Bearer gsk-speech-key-0123456789");
    EXPECT_EQ(chat.header("Content-Type"), "application/json");
    const Json sent = parse_json(chat.body);
    const std::string prompt = system_prompt();
    const Json expected{
        {"model", "llama-3.3-70b-versatile"},
        {"messages", Json::array({Json{{"role", "system"}, {"content", prompt}},
                                  Json{{"role", "user"}, {"content", "O médico ditou: " + transcript}}})},
        {"response_format", Json{{"type", "json_object"}}}};
    EXPECT_EQ(sent, expected);  // member order included
    EXPECT_EQ(code_point_count(prompt), 600u);

    // Nothing stored: the recording lived in memory only.
    EXPECT_EQ(folder_listing(sandbox.app().folders.data_dir), data_before);
}

TEST_F(DictationTest, AnEmptyRecordingAndAMissingTextAreStillSent) {
    service.answer(kTranscriptionPath, FakeAnswer::reply(200, "{\"language\": \"pt\"}"));
    service.answer(kChatPath, FakeAnswer::reply(200, chat_answer("{}")));

    Exchange done = dictate("");

    EXPECT_EQ(done.reply.status, 200);
    EXPECT_EQ(done.reply.body, "{}\n");
    EXPECT_EQ(done.console, "🎙️ Texto ouvido: \n");
    auto requests = service.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(multipart_parts(requests[0]).at(0).content, "");
    EXPECT_EQ(parse_json(requests[1].body)["messages"][1]["content"], "O médico ditou: ");
}

TEST_F(DictationTest, TheModelsContentIsAnsweredAsItIs) {
    service.answer(kTranscriptionPath, FakeAnswer::reply(200, "{\"text\": \"ok\"}"));
    struct Case {
        const char* content;
        const char* answer;
    } cases[] = {
        {"{\"queixa\": \"Tosse\"}", "{\"queixa\":\"Tosse\"}\n"},
        {"{\"queixa\": \"a\", \"historico\": \"b\", \"diagnostico\": \"c\", \"conduta\": \"d\", "
         "\"extra\": [1, 2.5]}",
         "{\"conduta\":\"d\",\"diagnostico\":\"c\",\"extra\":[1,2.5],\"historico\":\"b\","
         "\"queixa\":\"a\"}\n"},
        {"[\"a\", 1]", "[\"a\",1]\n"},
        {"\"só um texto\"", "\"s\\u00f3 um texto\"\n"},
        // Whole numbers beyond 64 bits keep their digits.
        {"{\"cid\": 12345678901234567890123}", "{\"cid\":12345678901234567890123}\n"},
    };
    for (const auto& c : cases) {
        service.answer(kChatPath, FakeAnswer::reply(200, chat_answer(c.content)));
        Exchange done = dictate();
        EXPECT_EQ(done.reply.status, 200) << c.content;
        EXPECT_EQ(done.reply.body, c.answer) << c.content;
    }
}

TEST_F(DictationTest, ARefusedTranscriptionEndsBeforeTheChat) {
    struct Case {
        int status;
        const char* body;
        const char* shown;  // the body as text
    } cases[] = {
        {400, "{\"error\": {\"message\": \"file must be audio\"}}",
         "{\"error\": {\"message\": \"file must be audio\"}}"},
        {503, "Service Unavailable", "Service Unavailable"},
        {201, "{\"text\": \"criado\"}", "{\"text\": \"criado\"}"},
        {307, "", ""},
        {400, "inv\xe1lido \xff\xfe fim", "inv\uFFFDlido \uFFFD\uFFFD fim"},
    };
    for (const auto& c : cases) {
        FakeAnswer refusal = FakeAnswer::reply(c.status, c.body, "text/plain");
        if (c.status == 307) refusal.headers.emplace_back("Location", std::string(kChatPath));
        service.answer(kTranscriptionPath, refusal);
        const std::size_t before = service.requests().size();

        Exchange done = dictate();

        EXPECT_EQ(done.reply.status, 500) << c.status;
        EXPECT_EQ(done.reply.json(), Json({{"erro", std::string("Erro Transcrição: ") + c.shown}}));
        EXPECT_EQ(done.console, std::string("❌ Erro Groq Transcrição: ") + c.shown + "\n");
        EXPECT_EQ(service.requests().size(), before + 1) << "no chat request, no retry";
    }
}

TEST_F(DictationTest, OtherFailuresAreAnsweredWithTheirText) {
    struct Case {
        const char* what;
        FakeAnswer transcription;
        FakeAnswer chat;
        std::size_t requests;
        const char* erro_part;  // a piece of the failure's text
    } cases[] = {
        {"transcription not JSON", FakeAnswer::reply(200, "texto solto"), FakeAnswer::closed(), 1,
         "parse error"},
        {"transcription a JSON array", FakeAnswer::reply(200, "[{\"text\": \"x\"}]"),
         FakeAnswer::closed(), 1, "objeto JSON"},
        {"transcription text not a text", FakeAnswer::reply(200, "{\"text\": 5}"),
         FakeAnswer::closed(), 1, "texto"},
        {"transcription connection closed", FakeAnswer::closed(), FakeAnswer::closed(), 1, ""},
        {"chat without choices", FakeAnswer::reply(200, "{\"text\": \"x\"}"),
         FakeAnswer::reply(200, "{\"id\": \"c1\"}"), 2, "choices"},
        {"chat with empty choices", FakeAnswer::reply(200, "{\"text\": \"x\"}"),
         FakeAnswer::reply(200, "{\"choices\": []}"), 2, "out of range"},
        {"chat content not JSON", FakeAnswer::reply(200, "{\"text\": \"x\"}"),
         FakeAnswer::reply(200, chat_answer("Aqui está: {")), 2, "parse error"},
        {"chat connection closed", FakeAnswer::reply(200, "{\"text\": \"x\"}"),
         FakeAnswer::closed(), 2, ""},
    };
    for (const auto& c : cases) {
        service.answer(kTranscriptionPath, c.transcription);
        service.answer(kChatPath, c.chat);
        const std::size_t before = service.requests().size();

        Exchange done = dictate();

        EXPECT_EQ(done.reply.status, 500) << c.what;
        const std::string erro = done.reply.json().value("erro", "");
        EXPECT_NE(erro.find(c.erro_part), std::string::npos) << c.what << ": " << erro;
        EXPECT_FALSE(erro.empty()) << c.what;
        EXPECT_NE(done.console.find("❌ Erro Geral IA: " + erro + "\n"), std::string::npos)
            << c.what << ": " << done.console;
        EXPECT_EQ(service.requests().size(), before + c.requests) << c.what;
    }
}

TEST_F(DictationTest, ARefusedChatKeepsTheServicesReasonWithoutAConsoleLine) {
    service.answer(kTranscriptionPath, FakeAnswer::reply(200, "{\"text\": \"x\"}"));
    for (int status : {429, 500, 201}) {
        service.answer(kChatPath, FakeAnswer::reply(status, "Rate limit reached \xc3", "text/plain"));

        Exchange done = dictate();

        EXPECT_EQ(done.reply.status, 500);
        EXPECT_EQ(done.reply.json(), Json({{"erro", "Erro Inteligência: Rate limit reached \uFFFD"}}));
        EXPECT_EQ(done.console, "🎙️ Texto ouvido: x\n");
    }
    EXPECT_EQ(service.requests().size(), 6u);
}

}  // namespace
}  // namespace tavolin::testing
