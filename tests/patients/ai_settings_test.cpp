/*
 * Checks how the dictation and proposal routes behave when the outside services are badly
 * configured, present an untrusted certificate or do not answer in time. Each test changes the
 * settings or time-outs of the sandboxed application, calls reconfigure() to apply them as a
 * start-up would, and then runs both routes. The routes report the same kind of failure
 * differently: dictation with status 500, the proposal with status 200 and an erro member.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "tests/patients/ai_test.h"

namespace tavolin::testing {
namespace {

using namespace std::chrono_literals;

// One text covers a missing address, a missing key and a refused address, so it names both
// variables.
constexpr const char* kSpeechOff =
    "Serviço de transcrição não configurado (TAVOLIN_SPEECH_URL e TAVOLIN_SPEECH_KEY)";
constexpr const char* kGeminiOff =
    "Serviço de IA não configurado (TAVOLIN_GEMINI_URL e TAVOLIN_GEMINI_KEY)";

class AiSettingsTest : public AiTest {
  protected:
    // All three service paths get a good answer and patient 1 exists, so a failure in a test comes
    // from what that test changed and not from absent data.
    void SetUp() override {
        AiTest::SetUp();
        run("INSERT INTO pacientes (id, nome, sexo) VALUES (1, 'Ana', 'F')");
        service.answer(kTranscriptionPath, FakeAnswer::reply(200, "{\"text\": \"x\"}"));
        service.answer(kChatPath, FakeAnswer::reply(200, chat_answer("{}")));
        service.answer(kGeneratePath, FakeAnswer::reply(200, model_answer("{}")));
    }

    // Both routes end in their failure forms with `speech` and `gemini` as their texts.
    void expect_failures(const std::string& speech, const std::string& gemini,
                         const std::string& what) {
        // The two routes differ in status and also in console prefix: "Erro Geral IA" for
        // dictation, "Erro IA" for the proposal.
        Exchange heard = dictate();
        EXPECT_EQ(heard.reply.status, 500) << what;
        EXPECT_EQ(heard.reply.json(), Json({{"erro", speech}})) << what;
        EXPECT_EQ(heard.console, "❌ Erro Geral IA: " + speech + "\n") << what;

        Exchange proposed = propose(Json{{"paciente_id", 1}});
        EXPECT_EQ(proposed.reply.status, 200) << what;
        EXPECT_EQ(proposed.reply.json(), Json({{"erro", gemini}})) << what;
        EXPECT_EQ(proposed.console, "❌ Erro IA: " + gemini + "\n") << what;
    }
};

TEST_F(AiSettingsTest, MissingOrRefusedSettingsMakeNoCall) {
    const std::filesystem::path secret = sandbox.root() / "segredo.txt";
    // The temporary stream closes at the end of the statement, so the content is on disk before
    // any request runs.
    std::ofstream(secret) << "conteúdo";
    // The rows use the port the fake service really listens on, so a program that overlooked the
    // bad scheme would connect and be counted.
    const std::string port = std::to_string(service.port());
    struct Case {
        const char* what;
        std::string url;
        std::string key;
    } cases[] = {
        {"key missing", service.base(), ""},
        {"address missing", "", "k"},
        {"ftp base", "ftp://127.0.0.1:" + port, "k"},
        {"file base", "file://" + secret.string(), "k"},
        {"no scheme", "127.0.0.1:" + port, "k"},
    };
    for (const auto& c : cases) {
        InstallSettings& settings = sandbox.app().settings;
        // Both services get the same pair, so one row covers both routes.
        settings.speech_url = settings.gemini_url = c.url;
        settings.speech_key = settings.gemini_key = c.key;
        reconfigure();  // a start-up with these settings goes on
        expect_failures(kSpeechOff, kGeminiOff, c.what);
    }
    // Checked once after the loop, as the count covers all rows together.
    EXPECT_EQ(service.connections(), 0);
    std::ifstream in(secret);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "conteúdo");
}

TEST_F(AiSettingsTest, ASelfSignedCertificateFailsTheHandshake) {
    FakeService tls(FakeService::Transport::SelfSignedHttps);
    // Good answers are registered, so a client that accepted the certificate would succeed and
    // fail the checks below.
    tls.answer(kTranscriptionPath, FakeAnswer::reply(200, "{\"text\": \"x\"}"));
    tls.answer(kGeneratePath, FakeAnswer::reply(200, model_answer("{}")));
    InstallSettings& settings = sandbox.app().settings;
    settings.speech_url = tls.base() + "/groq";
    settings.gemini_url = tls.base();
    reconfigure();

    Exchange heard = dictate();
    Exchange proposed = propose(Json{{"paciente_id", 1}});

    EXPECT_EQ(heard.reply.status, 500);
    // Only the word "certificate" is searched for, since the rest of the message may vary; a reply
    // without erro gives an empty text and fails.
    EXPECT_NE(heard.reply.json().value("erro", "").find("certificate"), std::string::npos)
        << heard.reply.body;
    EXPECT_EQ(proposed.reply.status, 200);
    EXPECT_NE(proposed.reply.json().value("erro", "").find("certificate"), std::string::npos)
        << proposed.reply.body;
    // One connection for each route and no request received: the client gives up during the
    // handshake, before it sends a key, a recording or patient data.
    EXPECT_EQ(tls.connections(), 2);
    EXPECT_TRUE(tls.requests().empty());
}

// The limit must cover the whole call. A service that keeps sending a little would never trip a
// limit on silence alone, hence the trickling row.
TEST_F(AiSettingsTest, ASilentOrTricklingServiceRunsOutOfTime) {
    // The minute of the program is lowered to keep the test short.
    sandbox.app().service_timeouts.total = 800ms;
    reconfigure();
    const std::string trickle(100, ' ');
    struct Case {
        const char* what;
        FakeAnswer answer;
    } cases[] = {
        {"silent", FakeAnswer::stalled()},
        {"trickling", FakeAnswer::trickling(trickle, 200ms)},
    };
    for (const auto& c : cases) {
        service.answer(kTranscriptionPath, c.answer);
        service.answer(kGeneratePath, c.answer);
        // A second client with the same session cookie lets the other thread send its own request
        // without sharing the first client object.
        Client other(server.port());
        other.cookie() = client.cookie();
        auto start = std::chrono::steady_clock::now();
        // The pause lets the dictation get under way. An answer before 700 ms comes earlier than
        // the 800 ms limit, so it was served while the dictation was still waiting.
        std::thread meanwhile([&] {
            // Another request is served while the AI requests wait.
            std::this_thread::sleep_for(100ms);
            EXPECT_EQ(other.get("/api/config/publico").status, 200);
            EXPECT_LT(std::chrono::steady_clock::now() - start, 700ms);
        });
        Exchange heard = dictate();
        // Joined before the thread object and the locals it captures by reference go out of scope;
        // destroying an unjoined thread would end the process.
        meanwhile.join();
        Exchange proposed = propose(Json{{"paciente_id", 1}});
        auto elapsed = std::chrono::steady_clock::now() - start;

        EXPECT_EQ(heard.reply.status, 500) << c.what;
        // The first letter is left out so that both "Timed out" and "timed out" match.
        EXPECT_NE(heard.reply.json().value("erro", "").find("imed out"), std::string::npos)
            << c.what << ": " << heard.reply.body;
        EXPECT_EQ(proposed.reply.status, 200) << c.what;
        EXPECT_NE(proposed.reply.json().value("erro", "").find("imed out"), std::string::npos)
            << c.what << ": " << proposed.reply.body;
        // The two calls run one after the other, so 2 × 800 ms = 1600 ms is the least they can
        // take if each waits out its limit. The upper bound leaves room for a slow machine.
        EXPECT_GE(elapsed, 1600ms) << c.what;
        EXPECT_LT(elapsed, 5s) << c.what;
    }
}

}  // namespace
}  // namespace tavolin::testing
