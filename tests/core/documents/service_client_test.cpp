#include "core/documents/service_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/support/fake_service.h"

namespace tavolin {
namespace {

using testing::FakeAnswer;
using testing::FakeService;
using namespace std::chrono_literals;

constexpr const char* kKey = "sk-secret-key-0123456789";

TEST(ServiceAddress, AcceptedBasesGetThePathAppendedAsGiven) {
    struct Case {
        const char* base;
        BaseRule rule;
        const char* address;
    } cases[] = {
        {"https://api.example.com", BaseRule::HttpsOrLoopback, "https://api.example.com/v1/x"},
        {"HTTPS://Api.Example.com:8443/base", BaseRule::HttpsOrLoopback,
         "HTTPS://Api.Example.com:8443/base/v1/x"},
        {"http://127.0.0.1:8080/proxy", BaseRule::HttpsOrLoopback,
         "http://127.0.0.1:8080/proxy/v1/x"},
        {"http://127.255.3.4", BaseRule::HttpsOrLoopback, "http://127.255.3.4/v1/x"},
        {"http://localhost:9", BaseRule::HttpsOrLoopback, "http://localhost:9/v1/x"},
        {"http://LocalHost", BaseRule::HttpsOrLoopback, "http://LocalHost/v1/x"},
        {"http://[::1]:5001", BaseRule::HttpsOrLoopback, "http://[::1]:5001/v1/x"},
        {"https://[2001:db8::1]", BaseRule::HttpsOrLoopback, "https://[2001:db8::1]/v1/x"},
        {"http://192.168.0.20:8080", BaseRule::HttpOrHttps, "http://192.168.0.20:8080/v1/x"},
        {"http://gateway.lan", BaseRule::HttpOrHttps, "http://gateway.lan/v1/x"},
        {"https://gateway.lan/", BaseRule::HttpOrHttps, "https://gateway.lan//v1/x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(service_address(c.base, "/v1/x", c.rule), std::optional<std::string>(c.address))
            << c.base;
    }
}

TEST(ServiceAddress, RefusedBases) {
    // Refused under both rules.
    for (const char* base :
         {"", "ftp://127.0.0.1:21", "file:///etc/passwd", "gopher://127.0.0.1", "127.0.0.1:8080",
          "garbage", "https://", "http://", "http://:8080", "https://host:0", "https://host:99999",
          "https://host:abc", "https://ho st", "https://host/a b", "https://host/?q=1",
          "https://host/#x", "https://user:pw@host", "http://127.0.0.1@elsewhere.com",
          "https://host\r\nX: y", "https://[::1", " https://host"}) {
        EXPECT_EQ(service_address(base, "/v1", BaseRule::HttpsOrLoopback), std::nullopt) << base;
        EXPECT_EQ(service_address(base, "/v1", BaseRule::HttpOrHttps), std::nullopt) << base;
    }
    // Plain http away from this computer, including names that only look like loopback.
    for (const char* base : {"http://example.com", "http://192.168.0.20:8080", "http://127.1",
                             "http://0x7f.0.0.1", "http://127.0.0.1.example.com",
                             "http://127.0.0.256", "http://localhost.example.com", "http://[::2]",
                             "http://0.0.0.0"}) {
        EXPECT_EQ(service_address(base, "/v1", BaseRule::HttpsOrLoopback), std::nullopt) << base;
    }
}

ServiceRequest json_request(const std::string& url, std::string body = "{}") {
    ServiceRequest request;
    request.url = url;
    request.headers = {{"Authorization", std::string("Bearer ") + kKey},
                       {"Content-Type", "application/json"}};
    request.body = std::move(body);
    return request;
}

TEST(ServiceClient, PostsTheBodyAndHeadersAsGiven) {
    FakeService service;
    service.answer("/base/v1/chat", FakeAnswer::reply(200, "{\"ok\": \"é\"}"));
    const std::string body = "{\"a\": \"linha\\n\", \"b\": [1, 2]}";

    ServiceReply reply = send_service_request(json_request(service.base() + "/base/v1/chat", body));

    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "{\"ok\": \"é\"}");
    auto requests = service.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/base/v1/chat");
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer sk-secret-key-0123456789");
    EXPECT_EQ(requests[0].header_count("Authorization"), 1u);
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[0].header_count("Expect"), 0u);
    EXPECT_EQ(requests[0].body, body);
}

TEST(ServiceClient, OtherMethods) {
    FakeService service;
    service.answer("/rooms", FakeAnswer::reply(204, ""));
    for (const char* method : {"GET", "DELETE"}) {
        ServiceRequest request;
        request.method = method;
        request.url = service.base() + "/rooms";
        EXPECT_EQ(send_service_request(request).status, 204) << method;
    }
    auto requests = service.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[1].method, "DELETE");
    EXPECT_EQ(requests[1].body, "");
}

TEST(ServiceClient, MultipartFilePartAndPlainField) {
    FakeService service;
    service.answer("/upload", FakeAnswer::reply(200, "{}"));
    std::string recording;
    for (unsigned i = 0; i < 1500 * 1024; ++i) recording += static_cast<char>(i * 7919 % 251);
    for (const std::string& content : {recording, std::string()}) {
        ServiceRequest request;
        request.url = service.base() + "/upload";
        request.headers = {{"Authorization", "Bearer k"}};
        request.parts = {{"file", "audio.webm", "audio/webm", content},
                         {"model", std::nullopt, "", "whisper-large-v3-turbo"}};
        EXPECT_EQ(send_service_request(request).status, 200);
    }

    auto requests = service.requests();
    ASSERT_EQ(requests.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(requests[i].header("Content-Type").rfind("multipart/form-data; boundary=", 0), 0u);
        EXPECT_EQ(requests[i].header("Authorization"), "Bearer k");
        auto parts = testing::multipart_parts(requests[i]);
        ASSERT_EQ(parts.size(), 2u);
        EXPECT_EQ(parts[0].name, "file");
        EXPECT_EQ(parts[0].filename, std::optional<std::string>("audio.webm"));
        EXPECT_EQ(parts[0].content_type, std::optional<std::string>("audio/webm"));
        EXPECT_EQ(parts[0].content, i == 0 ? recording : "");
        EXPECT_EQ(parts[1].name, "model");
        EXPECT_EQ(parts[1].filename, std::nullopt);
        EXPECT_EQ(parts[1].content_type, std::nullopt);
        EXPECT_EQ(parts[1].content, "whisper-large-v3-turbo");
    }
}

TEST(ServiceClient, AnyStatusIsAnAnswerAndRedirectsAreNotFollowed) {
    FakeService service;
    for (int status : {201, 400, 429, 500, 503}) {
        service.answer("/s", FakeAnswer::reply(status, "refused \xff body", "text/plain"));
        ServiceReply reply = send_service_request(json_request(service.base() + "/s"));
        EXPECT_EQ(reply.status, status);
        EXPECT_EQ(reply.body, "refused \xff body");
    }
    for (int status : {301, 302, 307, 308}) {
        FakeAnswer moved = FakeAnswer::reply(status, "moved");
        moved.headers.emplace_back("Location", service.base() + "/elsewhere");
        service.answer("/r", moved);
        EXPECT_EQ(send_service_request(json_request(service.base() + "/r")).status, status);
    }
    for (const auto& request : service.requests()) EXPECT_NE(request.target, "/elsewhere");
    EXPECT_EQ(service.requests().size(), 9u);
}

// Runs `request` and returns the text of the ServiceError it must end in.
std::string failure_text(const ServiceRequest& request) {
    try {
        send_service_request(request);
    } catch (const ServiceError& error) {
        return error.what();
    }
    ADD_FAILURE() << "no ServiceError for " << request.url;
    return "";
}

TEST(ServiceClient, FailuresWithoutAnAnswerAreServiceErrorsWithoutTheKey) {
    FakeService service;
    service.answer("/closed", FakeAnswer::closed());
    int unused_port;
    {
        FakeService gone;
        unused_port = gone.port();
    }
    for (const std::string& url :
         {service.base() + "/closed", "http://127.0.0.1:" + std::to_string(unused_port) + "/x"}) {
        std::string text = failure_text(json_request(url));
        EXPECT_FALSE(text.empty()) << url;
        EXPECT_EQ(text.find(kKey), std::string::npos) << text;
    }
}

TEST(ServiceClient, OnlyHttpAndHttpsReachTheNetwork) {
    FakeService service;
    const std::string port = std::to_string(service.port());
    for (const std::string& url : {"ftp://127.0.0.1:" + port + "/", std::string("file:///etc/hostname"),
                                   "gopher://127.0.0.1:" + port + "/", "dict://127.0.0.1:" + port}) {
        std::string text = failure_text(json_request(url));
        EXPECT_NE(text.find("not supported"), std::string::npos) << url << ": " << text;
    }
    EXPECT_EQ(service.connections(), 0);
}

TEST(ServiceClient, SelfSignedCertificateIsRefusedInTheHandshake) {
    FakeService service(FakeService::Transport::SelfSignedHttps);
    service.answer("/v1", FakeAnswer::reply(200, "{}"));

    std::string text = failure_text(json_request(service.base() + "/v1"));

    EXPECT_NE(text.find("certificate"), std::string::npos) << text;
    EXPECT_EQ(text.find(kKey), std::string::npos) << text;
    EXPECT_EQ(service.connections(), 1);
    EXPECT_TRUE(service.requests().empty());
}

TEST(ServiceClient, TheTotalTimeOutEndsSilentAndTricklingServices) {
    // The limit is lowered from the minute of the callers to keep the test short.
    FakeService service;
    service.answer("/silent", FakeAnswer::stalled());
    service.answer("/trickle", FakeAnswer::trickling(std::string(100, 'x'), 100ms));
    service.answer("/quick", FakeAnswer::reply(200, "{}"));

    for (const char* path : {"/silent", "/trickle"}) {
        ServiceRequest request = json_request(service.base() + path);
        request.total_timeout = 600ms;
        auto start = std::chrono::steady_clock::now();
        std::thread other([&] {
            // Another request is served meanwhile.
            EXPECT_EQ(send_service_request(json_request(service.base() + "/quick")).status, 200);
        });
        std::string text = failure_text(request);
        other.join();
        auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_NE(text.find("imed out"), std::string::npos) << path << ": " << text;
        EXPECT_GE(elapsed, 550ms) << path;
        EXPECT_LT(elapsed, 3s) << path;
    }
}

}  // namespace
}  // namespace tavolin
