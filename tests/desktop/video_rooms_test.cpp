/*
 * Runs the three video room calls against a fake HTTP service and checks both sides: the exact
 * request sent and the JSON answer handed back. The time is passed in as a fixed value, so room
 * names and expiry times can be compared as text. Console output is captured as well, because room
 * links carry a token after "?" that must not be printed. Further tests cover names and addresses
 * that are refused before a request goes out, and services that answer with errors, slowly or not
 * at all.
 */
#include "desktop/video_rooms.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/support/fake_service.h"

namespace tavolin::desktop {
namespace {

using namespace std::chrono_literals;
using testing::FakeAnswer;
using testing::FakeService;

// Expected in the Authorization header, and searched for in the console output, where it must not
// appear.
constexpr const char* kKey = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
// The expiry times in the expected bodies count from this moment.
const auto kFrozen = std::chrono::system_clock::from_time_t(1741183620);  // 2025-03-05 14:07 UTC

class VideoRoomsTest : public ::testing::Test {
  protected:
    FakeService fake;
    // Takes its address from fake, so fake has to be declared before it.
    VideoService service{fake.base(), kKey};

    // Returns what the call printed. Google Test allows one stdout capture at a time, so these
    // calls must not be nested.
    std::string console(const std::function<void()>& call) {
        ::testing::internal::CaptureStdout();
        call();
        return ::testing::internal::GetCapturedStdout();
    }
};

TEST_F(VideoRoomsTest, AppointmentRoomRequestAndAnswer) {
    fake.answer("/v1/rooms",
                FakeAnswer::reply(200, R"({"url":"https://c.daily.co/atendimento-12?t=segredo"})"));
    Json result;
    const std::string out =
        console([&] { result = create_appointment_room(service, 12, kFrozen); });
    // The answer keeps the full link with its token, since the page needs it; only the printed
    // line further down loses the part from "?" on.
    EXPECT_EQ(answer_json(result),
              "{\"sucesso\":true,\"url\":\"https://c.daily.co/atendimento-12?t=segredo\"}\n");
    const auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/v1/rooms");
    EXPECT_EQ(requests[0].header("Authorization"), std::string("Bearer ") + kKey);
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    // The name joins the appointment id and the frozen time. The expiry is 1741187220, which is
    // 1741183620 plus 3600 seconds, or one hour. The comparison is textual, so key order and
    // spacing count too.
    EXPECT_EQ(requests[0].body,
              "{\"name\": \"atendimento-12-1741183620\", \"properties\": {\"exp\": 1741187220, "
              "\"enable_chat\": true, \"enable_people_ui\": false}}");
    EXPECT_EQ(out,
              "📹 Criando sala para agendamento 12...\n"
              "✅ Sala criada: https://c.daily.co/atendimento-12\n");
}

// Only status 200 counts as created, so even 201 is an error. The appointment call answers with a
// fixed text, the link call with the status and the body. A 200 without "url" is still a success,
// with null links.
TEST_F(VideoRoomsTest, CreationAnswersOtherThan200) {
    struct Case {
        FakeAnswer answer;
        const char* appointment_result;
        const char* link_result;
    } cases[] = {
        {FakeAnswer::reply(201, "{}"), R"({"erro":"Erro ao criar sala no Daily","sucesso":false})",
         R"({"erro":"Erro Daily (201): {}","sucesso":false})"},
        {FakeAnswer::reply(500, "falhou", "text/plain"),
         R"({"erro":"Erro ao criar sala no Daily","sucesso":false})",
         R"({"erro":"Erro Daily (500): falhou","sucesso":false})"},
        {FakeAnswer::reply(200, "{}"), R"({"sucesso":true,"url":null})",
         R"({"link_paciente":null,"sucesso":true,"url":null})"},
    };
    for (const Case& c : cases) {
        // Replaces the answer set for the same path by the case before; both calls below then get
        // it.
        fake.answer("/v1/rooms", c.answer);
        Json a, b;
        console([&] {
            // The id is a string here and a number in the other tests; both forms are accepted.
            a = create_appointment_room(service, "7", kFrozen);
            b = create_telemedicine_link(service, kFrozen);
        });
        EXPECT_EQ(answer_json(a), std::string(c.appointment_result) + "\n");
        EXPECT_EQ(answer_json(b), std::string(c.link_result) + "\n");
    }
    // A 200 that is not JSON is a failure with the parser's text.
    fake.answer("/v1/rooms", FakeAnswer::reply(200, "<html>", "text/html"));
    Json bad;
    console([&] { bad = create_appointment_room(service, 7, kFrozen); });
    EXPECT_EQ(bad["sucesso"], false);
    // The wording belongs to the JSON parser, so the test only asks that there is some.
    EXPECT_FALSE(bad["erro"].get<std::string>().empty());
}

TEST_F(VideoRoomsTest, TelemedicineLink) {
    fake.answer("/v1/rooms", FakeAnswer::reply(200, R"({"url":"https://c.daily.co/AbC?t=x"})"));
    Json result;
    const std::string out = console([&] { result = create_telemedicine_link(service, kFrozen); });
    EXPECT_EQ(answer_json(result),
              "{\"link_paciente\":\"https://c.daily.co/AbC?t=x\",\"sucesso\":true,"
              "\"url\":\"https://c.daily.co/AbC?t=x\"}\n");
    // No name is sent, and the expiry is 1741190820, two hours after the frozen time, against one
    // hour for an appointment.
    EXPECT_EQ(fake.requests().at(0).body,
              "{\"properties\": {\"exp\": 1741190820, \"enable_chat\": true, \"lang\": \"pt\"}}");
    EXPECT_EQ(out,
              "\n========================================\n"
              "🕵️ DETETIVE: Iniciando criação de sala...\n"
              "🕵️ DETETIVE: Enviando requisição para Daily...\n"
              "🕵️ DETETIVE: Status Code: 200\n"
              "✅ SUCESSO! Link gerado: https://c.daily.co/AbC\n");
    EXPECT_EQ(out.find(kKey), std::string::npos);
}

TEST_F(VideoRoomsTest, ClosingARoom) {
    struct Case {
        const char* url;
        const char* target;
    } cases[] = {
        {"https://c.daily.co/sala-teste/?t=abc", "/v1/rooms/sala-teste"},
        {"sala-teste", "/v1/rooms/sala-teste"},
        {"https://c.daily.co/a/b//", "/v1/rooms/b"},
    };
    // A 404 counts as closed too: the room is gone either way, so closing the same room twice is
    // no error.
    for (int status : {200, 204, 404}) {
        for (const Case& c : cases) {
            // A new service for each case, so the request count of 1 and index 0 belong to this
            // case alone.
            FakeService own;
            own.answer(c.target, FakeAnswer::reply(status, ""));
            Json result;
            const std::string out =
                console([&] { result = close_room({own.base(), kKey}, c.url); });
            EXPECT_EQ(answer_json(result), "{\"sucesso\":true}\n") << c.url;
            ASSERT_EQ(own.requests().size(), 1u);
            EXPECT_EQ(own.requests()[0].method, "DELETE");
            EXPECT_EQ(own.requests()[0].target, c.target);
            EXPECT_EQ(out.find("t=abc"), std::string::npos) << out;
        }
    }
    fake.answer("/v1/rooms/sala", FakeAnswer::reply(401, "chave errada"));
    Json refused;
    console([&] { refused = close_room(service, "https://x/sala"); });
    // Unlike a failed creation, a failed closing has no "sucesso" key, only "erro".
    EXPECT_EQ(answer_json(refused), "{\"erro\":\"Daily recusou: chave errada\"}\n");
}

TEST_F(VideoRoomsTest, RefusedNamesAndAddressesSendNothing) {
    // An empty string, null and the number 0 are all treated as a missing address.
    for (const Json& url : {Json(""), Json(), Json(0)}) {
        Json result;
        const std::string out = console([&] { result = close_room(service, url); });
        EXPECT_EQ(answer_json(result), "{\"erro\":\"URL invalida\"}\n");
        EXPECT_NE(out.find("TORVEN: Erro - URL vazia.\n"), std::string::npos);
    }
    const std::string too_long(129, 'a');
    // Each of these would give a room name that changes the request path or does not fit in it: a
    // parent folder, an escaped slash, a fragment, a space, and a name of 129 characters.
    for (const std::string& url : {std::string("https://x/.."), std::string("https://x/%2F"),
                                   std::string("https://x/a#b"), std::string("https://x/a b"),
                                   too_long}) {
        Json result;
        console([&] { result = close_room(service, url); });
        EXPECT_TRUE(result.contains("erro")) << url;
        EXPECT_FALSE(result.contains("sucesso")) << url;
    }
    // The id becomes part of the room name, so one holding a slash, a space or "?" is refused.
    for (const Json& id : {Json("1/../x"), Json("a b"), Json("12?x")}) {
        Json result;
        console([&] { result = create_appointment_room(service, id, kFrozen); });
        EXPECT_EQ(result["sucesso"], false) << id;
    }
    // One fake serves all the loops above, so this single check covers every call in the test.
    EXPECT_TRUE(fake.requests().empty());
}

TEST_F(VideoRoomsTest, NotConfiguredOrRefusedBases) {
    // In turn: no address, no key, a scheme other than HTTP, and plain HTTP to an outside host.
    for (const VideoService& s : {VideoService{"", kKey}, VideoService{fake.base(), ""},
                                  VideoService{"ftp://127.0.0.1:1", kKey},
                                  VideoService{"http://example.com", kKey}}) {
        Json a, b, c;
        console([&] {
            a = create_appointment_room(s, 1, kFrozen);
            b = create_telemedicine_link(s, kFrozen);
            c = close_room(s, "sala");
        });
        EXPECT_EQ(a["sucesso"], false);
        EXPECT_EQ(b["sucesso"], false);
        EXPECT_TRUE(c.contains("erro"));
    }
    // Counts connections, not requests, so opening a socket without sending anything would fail
    // the test as well.
    EXPECT_EQ(fake.connections(), 0);
}

TEST(VideoService, TimeOutsOfTheProgram) {
    InstallSettings settings;
    settings.video_url = "https://api.daily.co";
    settings.video_key = kKey;
    const VideoService service = video_service(settings);
    EXPECT_EQ(service.base, "https://api.daily.co");
    EXPECT_EQ(service.key, kKey);
    EXPECT_EQ(service.create_timeout, 15s);
    EXPECT_EQ(service.delete_timeout, 10s);
}

TEST_F(VideoRoomsTest, StallsWithinAndBeyondTheTimeOut) {
    // The time-outs are shortened; the program's are 15 s (creation) and 10 s (deletion).
    fake.answer("/v1/rooms", FakeAnswer::stalled());
    // The third and fourth values are the creation and deletion limits; 300 ms keeps the stalled
    // calls short.
    VideoService quick{fake.base(), kKey, 300ms, 300ms};
    Json created;
    const std::string out = console([&] { created = create_appointment_room(quick, 1, kFrozen); });
    EXPECT_EQ(created["sucesso"], false);
    EXPECT_NE(out.find("❌ Erro Crítico Daily: "), std::string::npos);
    fake.answer("/v1/rooms/sala", FakeAnswer::stalled());
    Json closed;
    console([&] { closed = close_room(quick, "sala"); });
    EXPECT_TRUE(closed.contains("erro"));

    // An answer that arrives slowly but ends within the 2 s limit is read whole and counts as a
    // success.
    fake.answer("/v1/rooms", FakeAnswer::trickling(R"({"url":"u"})", 20ms));
    Json slow;
    console([&] { slow = create_appointment_room({fake.base(), kKey, 2s, 2s}, 1, kFrozen); });
    EXPECT_EQ(answer_json(slow), "{\"sucesso\":true,\"url\":\"u\"}\n");
}

}  // namespace
}  // namespace tavolin::desktop
