/*
 * Runs the WhatsApp sender against a fake gateway and checks the request it makes, the result it
 * returns and the line it prints. A test stores the gateway's address with configure(), sets the
 * fake's answer, then calls send(). Each send() replaces the text in printed, so it has to be
 * checked before the next one. Only status 201 counts as sent; any other status, a connection
 * error or missing settings gives false.
 */
#include "scheduling/whatsapp.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/support/fake_service.h"
#include "tests/support/sandbox.h"

namespace tavolin::scheduling {
namespace {

using namespace std::chrono_literals;

constexpr const char* kKey = "chave-secreta-123";
// The last part is the instance name that configure() stores by default, so the two must change
// together.
constexpr const char* kSendPath = "/message/sendText/clinica";

class WhatsappTest : public ::testing::Test {
  protected:
    // The values are Json so that a test can store null. This is an UPDATE, so it needs the
    // settings row with id 1 to be there already.
    void configure(const Json& url, const Json& key = kKey, const Json& instance = "clinica") {
        Connection conn = sandbox.db().conectar(false);
        conn.execute(
            "UPDATE configuracoes SET evolution_url = ?, evolution_apikey = ?, "
            "evolution_instance = ? WHERE id = 1",
            {url, key, instance});
        conn.commit();
    }

    // Sends and keeps what the sender printed.
    bool send(const std::string& numero, const std::string& mensagem = "Olá",
              const GatewayTimeouts& timeouts = {}) {
        ::testing::internal::CaptureStdout();
        // Empty time-outs, the default of send(), stand for the sender's own limits.
        const bool sent = enviar_whatsapp_api(sandbox.db(), numero, mensagem, timeouts);
        printed = ::testing::internal::GetCapturedStdout();
        return sent;
    }

    testing::Sandbox sandbox;
    testing::FakeService gateway;
    std::string printed;
};

TEST_F(WhatsappTest, SendsTheExactRequestAndCountsOnly201AsSent) {
    configure(gateway.base());
    gateway.answer(kSendPath, testing::FakeAnswer::reply(201, R"({"key":{"id":"ABC"}})"));
    EXPECT_TRUE(send("(11) 98765-4321", "Olá, Ana!\nConsulta às 09:00 \"confirmada\""));
    EXPECT_EQ(printed, "✅ Mensagem enviada para 5511987654321\n");

    const auto requests = gateway.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/message/sendText/clinica");
    EXPECT_EQ(requests[0].header("apikey"), kKey);
    // A header set twice could still return the right value above, so the number of copies is
    // checked too.
    EXPECT_EQ(requests[0].header_count("apikey"), 1u);
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[0].body,
              R"({"number": "5511987654321", "options": {"delay": 1200, "presence": "composing", )"
              R"("linkPreview": false}, "textMessage": {"text": "Ol\u00e1, Ana!\nConsulta \u00e0s )"
              R"(09:00 \"confirmada\""}})");
}

TEST_F(WhatsappTest, BaseAddressIsJoinedUnchanged) {
    // The path is simply added to the stored address. A slash at its end is kept, so "/evolution/"
    // gives a double slash in the request.
    struct Case {
        std::string suffix;
        const char* target;
    } cases[] = {
        {"/evolution", "/evolution/message/sendText/clinica"},
        {"/evolution/", "/evolution//message/sendText/clinica"},
        {"/", "//message/sendText/clinica"},
    };
    for (const Case& c : cases) {
        configure(gateway.base() + c.suffix);
        gateway.answer(c.target, testing::FakeAnswer::reply(201, "{}"));
        EXPECT_TRUE(send("11987654321")) << c.suffix;
        // The fake keeps the requests of earlier cases, so the newest is the last one.
        EXPECT_EQ(gateway.requests().back().target, c.target);
    }
}

TEST(WhatsappNumber, DigitsWithTheCountryCodeInFront) {
    // A leading 55 is taken as the country code in the rows with 12 or 13 digits, but as an area
    // code in those with 10 or 11, where another 55 is put in front. So (55) 3333-4444 becomes
    // 555533334444, while 55 11 3333-4444 keeps its digits. Text without digits leaves just "55".
    struct Case {
        const char* numero;
        const char* sent;
    } cases[] = {
        {"+55 (11) 98765-4321", "5511987654321"},
        {"(11) 98765-4321", "5511987654321"},
        {"(11) 3333-4444", "551133334444"},
        // Regression: a national number whose area code is 55 lost its country code.
        {"(55) 99876-5432", "5555998765432"},
        {"(55) 3333-4444", "555533334444"},
        {"55 11 3333-4444", "551133334444"},
        {"5511987654321", "5511987654321"},
        {"98765-4321", "55987654321"},
        {"+1 202 555 01234", "55120255501234"},
        {"", "55"},
        {"sem número", "55"},
    };
    for (const Case& c : cases) EXPECT_EQ(whatsapp_number(c.numero), c.sent) << c.numero;
}

TEST_F(WhatsappTest, AnyOtherAnswerIsAFailureWithItsBodyPrinted) {
    configure(gateway.base());
    struct Case {
        int status;
        std::string body;
    } cases[] = {
        {200, R"({"status":"PENDING"})"},
        {400, R"({"status":400,"error":"Bad Request","response":{"message":["number invalid"]}})"},
        {500, "Internal Server Error"},
    };
    for (const Case& c : cases) {
        gateway.answer(kSendPath, testing::FakeAnswer::reply(c.status, c.body));
        // Requests add up over the loop, so the number is taken before each send and must grow by
        // exactly one.
        const std::size_t before = gateway.requests().size();
        EXPECT_FALSE(send("11987654321")) << c.status;
        EXPECT_EQ(printed, "❌ Erro Evolution: " + c.body + "\n");
        EXPECT_EQ(gateway.requests().size(), before + 1) << "no retry";
    }

    // A gateway that echoes the key does not get it printed.
    gateway.answer(kSendPath,
                   testing::FakeAnswer::reply(401, std::string(R"({"apikey":")") + kKey + "\"}"));
    EXPECT_FALSE(send("11987654321"));
    // Only the key is masked; the rest of the gateway's answer is still printed.
    EXPECT_EQ(printed, "❌ Erro Evolution: {\"apikey\":\"***\"}\n");
}

TEST_F(WhatsappTest, UnconfiguredGatewaySendsNothing) {
    // Null and an empty address both count as not configured, and so does a missing settings row,
    // tested below.
    for (const Json& url : {Json(), Json("")}) {
        configure(url);
        EXPECT_FALSE(send("11987654321")) << url.dump();
        EXPECT_EQ(printed, "⚠️ Evolution API não configurada.\n");
    }
    Connection conn = sandbox.db().conectar(false);
    conn.execute("DELETE FROM configuracoes");
    conn.commit();
    EXPECT_FALSE(send("11987654321"));
    EXPECT_EQ(printed, "⚠️ Evolution API não configurada.\n");
    // Covers all three sends above: not even a connection was opened.
    EXPECT_EQ(gateway.connections(), 0);
}

// A port that nothing listens on any more.
int closed_port() {
    testing::FakeService gone;
    // The port number is copied out before the service is destroyed on return.
    return gone.port();
}

TEST_F(WhatsappTest, UnreachableGatewayIsAConnectionError) {
    // A refused connection, a scheme other than HTTP and a text that is no address at all must end
    // in the same kind of message. None of them may print the key.
    for (const std::string& url :
         {"http://127.0.0.1:" + std::to_string(closed_port()),
          std::string("ftp://127.0.0.1/evolution"), std::string("gateway da clínica")}) {
        configure(url);
        EXPECT_FALSE(send("11987654321")) << url;
        EXPECT_TRUE(printed.starts_with("❌ Erro de conexão Evolution: ")) << printed;
        EXPECT_EQ(printed.find(kKey), std::string::npos);
    }
}

// The time-outs are shortened here; the sender's own are 5 s to connect and 5 s of silence.
TEST_F(WhatsappTest, SilentGatewayTimesOut) {
    configure(gateway.base());
    gateway.answer(kSendPath, testing::FakeAnswer::stalled());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(send("11987654321", "Olá", {.connect = 300ms, .answer = 300ms}));
    // The bound lies below the sender's own five seconds, so it also shows that the shorter limits
    // passed in are the ones used.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_TRUE(printed.starts_with("❌ Erro de conexão Evolution: ")) << printed;
    EXPECT_EQ(printed.find(kKey), std::string::npos);
}

TEST_F(WhatsappTest, SlowGatewayWithinTheTimeOutIsWaitedFor) {
    configure(gateway.base());
    testing::FakeAnswer slow = testing::FakeAnswer::trickling("{\"ok\":1}", 40ms);
    // The status is set by hand to 201, since any other would make the send fail however patient
    // the sender is.
    slow.status = 201;
    gateway.answer(kSendPath, slow);
    EXPECT_TRUE(send("11987654321", "Olá", {.connect = 300ms, .answer = 2s}));
}

// Regression: the answer could take 10 s in all, so a gateway answering after 7 s counted.
TEST_F(WhatsappTest, TheSenderWaitsFiveSecondsForTheAnswer) {
    struct Case {
        const char* label;
        testing::FakeAnswer answer;
        bool sent;
    };
    testing::FakeAnswer after_2s = testing::FakeAnswer::reply(201, "{}");
    after_2s.delay = 2s;
    // A copy that differs only in its delay, so the failure of this case can come only from the
    // waiting time.
    testing::FakeAnswer after_7s = after_2s;
    after_7s.delay = 7s;
    const Case cases[] = {{"after 2 s", after_2s, true},
                          {"after 7 s", after_7s, false},
                          {"never", testing::FakeAnswer::stalled(), false}};
    configure(gateway.base());
    for (const Case& c : cases) {
        gateway.answer(kSendPath, c.answer);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(send("11987654321"), c.sent) << c.label;
        const auto waited = std::chrono::steady_clock::now() - start;
        if (c.sent) {
            EXPECT_EQ(printed, "✅ Mensagem enviada para 5511987654321\n") << c.label;
        } else {
            // The two bounds enclose the five-second limit, with a little room below for timer
            // rounding and more above for a slow machine. Ending before 6.5 s also shows that the
            // sender gave up before the answer due at 7 s.
            EXPECT_GE(waited, 4900ms) << c.label;
            EXPECT_LT(waited, 6500ms) << c.label;
            EXPECT_TRUE(printed.starts_with("❌ Erro de conexão Evolution: Operation timed out"))
                << c.label << ": " << printed;
        }
    }
}

}  // namespace
}  // namespace tavolin::scheduling
