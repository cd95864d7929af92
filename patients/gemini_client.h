#pragma once
// Our client of Google's Generative Language service, over its public REST interface: one
// generateContent call per request, the key in the "x-goog-api-key" header (never in the
// address). The process configures it once at start-up; every request shares it.

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/documents/service_client.h"
#include "core/system/settings.h"

namespace tavolin::patients {

// A model and the settings sent with each of its calls.
struct GenerativeModel {
    std::string name;  // "models/…"
    double temperature = 1.0;
    std::vector<std::pair<std::string, std::string>> safety_settings;  // category, threshold
};

// A call that gave no text: the service is not configured, refused (any status but 200),
// or answered without a candidate text. The message says which, with the service's own
// answer for a refusal; it never holds the key.
class GenerationError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class GeminiClient {
  public:
    // A client for the service at `base_url` (https, or http to this computer). A base that
    // is refused, or an empty key, leaves it unconfigured: its calls then fail at once.
    GeminiClient(std::string_view base_url, std::string key, ServiceTimeouts timeouts);

    [[nodiscard]] bool configured() const { return !address_base_.empty(); }

    // The text of the first part of the first candidate for `prompt`. Throws
    // GenerationError, or ServiceError when no whole answer arrived (time-out included), or
    // the JSON parser's error for an answer that is not JSON.
    [[nodiscard]] std::string generate_text(const GenerativeModel& model,
                                            const std::string& prompt) const;

  private:
    std::string address_base_;  // empty when unconfigured
    std::string key_;
    ServiceTimeouts timeouts_;
};

// Configures the client of the process from TAVOLIN_GEMINI_URL and TAVOLIN_GEMINI_KEY.
void configure_gemini(const InstallSettings& settings, ServiceTimeouts timeouts);

// The client of the process; an unconfigured one before configure_gemini.
[[nodiscard]] std::shared_ptr<const GeminiClient> gemini_client();

}  // namespace tavolin::patients
