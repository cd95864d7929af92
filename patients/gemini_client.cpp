/*
 * Sends one prompt to the generative service and hands back the text of its first candidate, or
 * throws with the reason there is none. It also keeps the client that the whole process shares: a
 * mutex guards the pointer, not the calls, so requests can generate text at the same time on the
 * same immutable client.
 */
#include "patients/gemini_client.h"

#include <mutex>

#include "core/text/json.h"
#include "core/text/utf8.h"

namespace tavolin::patients {
namespace {

// Guards process_client, which is to be read or replaced only while holding it.
std::mutex client_mutex;
std::shared_ptr<const GeminiClient> process_client;

// Builds the body in the nesting the service expects: one content with one part holding the
// prompt, then the temperature and one safety entry for each pair of the model.
Json request_body(const GenerativeModel& model, const std::string& prompt) {
    Json safety = Json::array();
    for (const auto& [category, threshold] : model.safety_settings) {
        safety.push_back(Json{{"category", category}, {"threshold", threshold}});
    }
    return Json{{"contents", Json::array({Json{{"parts", Json::array({Json{{"text", prompt}}})}}})},
                {"generationConfig", Json{{"temperature", model.temperature}}},
                {"safetySettings", std::move(safety)}};
}

// Why an answer holds no text: the block of the prompt or the end of the candidate, as the
// service gives them.
std::string missing_text_reason(const Json& answer) {
    static const Json::json_pointer block("/promptFeedback/blockReason");
    static const Json::json_pointer finish("/candidates/0/finishReason");
    std::string reason = "Resposta da IA sem texto";
    // Each path is tested before it is read, because operator[] on a const value must not be given
    // a missing path. A blocked prompt takes precedence over the end of the candidate.
    if (answer.contains(block) && answer[block].is_string()) {
        reason += " (bloqueio: " + answer[block].get<std::string>() + ")";
    } else if (answer.contains(finish) && answer[finish].is_string()) {
        reason += " (fim: " + answer[finish].get<std::string>() + ")";
    }
    return reason;
}

}  // namespace

GeminiClient::GeminiClient(std::string_view base_url, std::string key, ServiceTimeouts timeouts)
    : key_(std::move(key)), timeouts_(timeouts) {
    auto base = service_address(base_url, "", BaseRule::HttpsOrLoopback);
    // Tests key_ and not the parameter, which has already been moved from. Leaving address_base_
    // empty is what marks the client as unconfigured.
    if (base && !key_.empty()) address_base_ = std::move(*base);
}

std::string GeminiClient::generate_text(const GenerativeModel& model,
                                        const std::string& prompt) const {
    if (!configured()) {
        throw GenerationError(
            "Serviço de IA não configurado (TAVOLIN_GEMINI_URL e TAVOLIN_GEMINI_KEY)");
    }
    ServiceRequest request;
    request.url = address_base_ + "/v1beta/" + model.name + ":generateContent";
    request.headers = {{"x-goog-api-key", key_}, {"Content-Type", "application/json"}};
    request.body = stored_json(request_body(model, prompt));
    request.limit(timeouts_);

    ServiceReply reply = send_service_request(request);
    if (reply.status != 200) {
        throw GenerationError("Serviço de IA respondeu " + std::to_string(reply.status) + ": " +
                              valid_utf8(reply.body));
    }
    const Json answer = parse_json(reply.body);
    static const Json::json_pointer text("/candidates/0/content/parts/0/text");
    // A 200 answer can still lack text, for example when the prompt was blocked and there are no
    // candidates.
    if (!answer.is_object() || !answer.contains(text) || !answer[text].is_string()) {
        throw GenerationError(missing_text_reason(answer));
    }
    return answer[text].get<std::string>();
}

void configure_gemini(const InstallSettings& settings, ServiceTimeouts timeouts) {
    // The new client is built before the lock is taken, so the lock covers only the swap. Callers
    // still holding the previous client keep it alive through their own shared_ptr.
    auto client = std::make_shared<const GeminiClient>(settings.gemini_url, settings.gemini_key,
                                                       timeouts);
    std::lock_guard lock(client_mutex);
    process_client = std::move(client);
}

std::shared_ptr<const GeminiClient> gemini_client() {
    std::lock_guard lock(client_mutex);
    // Creates an unconfigured client on first use, so callers can dereference the result without a
    // null check.
    if (!process_client) process_client = std::make_shared<const GeminiClient>("", "", ServiceTimeouts{});
    return process_client;
}

}  // namespace tavolin::patients
