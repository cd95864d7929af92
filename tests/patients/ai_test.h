#pragma once
// The fixture of the AI assist routes: a logged-in client, and one fake outside service on
// 127.0.0.1 that stands for both the speech service and the generative-language service.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "patients/gemini_client.h"
#include "tests/support/fake_service.h"
#include "tests/support/route_test.h"

namespace tavolin::testing {

inline constexpr const char* kSpeechKey = "gsk-speech-key-0123456789";
inline constexpr const char* kGeminiKey = "AIza-gemini-key-0123456789";
inline constexpr const char* kTranscriptionPath = "/groq/openai/v1/audio/transcriptions";
inline constexpr const char* kChatPath = "/groq/openai/v1/chat/completions";
inline constexpr const char* kGeneratePath = "/v1beta/models/gemini-2.0-flash:generateContent";

// A reply and what the program printed meanwhile.
struct Exchange {
    Reply reply;
    std::string console;
};

class AiTest : public RouteTest {
  protected:
    FakeService service;

    void SetUp() override {
        RouteTest::SetUp();
        InstallSettings& settings = sandbox.app().settings;
        settings.speech_url = service.base() + "/groq";  // a base with a path of its own
        settings.speech_key = kSpeechKey;
        settings.gemini_url = service.base();
        settings.gemini_key = kGeminiKey;
        reconfigure();
    }

    void TearDown() override { patients::configure_gemini(InstallSettings{}, ServiceTimeouts{}); }

    // Takes the settings and time-outs as they are now, as a start-up would.
    void reconfigure() {
        patients::configure_gemini(sandbox.app().settings, sandbox.app().service_timeouts);
    }

    // Runs `call`, collecting standard output; checks that no key leaked into either.
    Exchange captured(const std::function<Reply()>& call) {
        ::testing::internal::CaptureStdout();
        Exchange exchange{call(), ""};
        exchange.console = ::testing::internal::GetCapturedStdout();
        for (const char* key : {kSpeechKey, kGeminiKey}) {
            EXPECT_EQ(exchange.console.find(key), std::string::npos) << exchange.console;
            EXPECT_EQ(exchange.reply.body.find(key), std::string::npos) << exchange.reply.body;
        }
        return exchange;
    }

    Exchange dictate(const std::string& recording = "RIFF-audio") {
        return captured([&] {
            return client.post_multipart("/api/ia/ouvir_medico", {{"audio", "gravacao.webm", recording}});
        });
    }

    // A multipart body of one part with these header lines and the content "RIFF-audio".
    Reply post_part(const std::string& part_headers) {
        const std::string boundary = "----parte42";
        return client.send(
            "POST", "/api/ia/ouvir_medico",
            "--" + boundary + "\r\n" + part_headers + "\r\nRIFF-audio\r\n--" + boundary + "--\r\n",
            "multipart/form-data; boundary=" + boundary);
    }

    Exchange propose(const Json& body) {
        return captured([&] { return client.post_json("/api/ia/analisar_atendimento", body); });
    }

    // A chat-completion answer whose message content is `content`.
    static std::string chat_answer(const std::string& content) {
        return answer_json(Json{{"choices", Json::array({Json{
                                               {"message", Json{{"role", "assistant"},
                                                                {"content", content}}}}})}});
    }

    // A generateContent answer whose first candidate's text is `text`.
    static std::string model_answer(const std::string& text) {
        return answer_json(Json{
            {"candidates",
             Json::array({Json{{"content", Json{{"parts", Json::array({Json{{"text", text}}})},
                                                {"role", "model"}}}}})}});
    }
};

}  // namespace tavolin::testing
