/*
 * Turns a phone number and a text into one HTTP request, reading the settings row afresh on each
 * call. Settings are read first, then the number and the address are built; a missing gateway or
 * an unusable address returns before any request is made. Other replies than 201 and a
 * ServiceError both end as a console line and false.
 */
#include "scheduling/whatsapp.h"

#include <optional>

#include "core/documents/service_client.h"
#include "core/system/console.h"
#include "core/text/json.h"
#include "core/text/values.h"

namespace tavolin::scheduling {

namespace {

struct Gateway {
    std::string url;
    std::string apikey;
    std::string instance;
};

// A NULL column becomes an empty string, so a NULL url and an empty one fail the same test in
// configured_gateway.
std::string setting_text(const Json& value) { return value.is_null() ? "" : text_form(value); }

std::optional<Gateway> configured_gateway(const Database& db) {
    Connection conn = db.conectar(true);
    // With several settings rows, the one with the lowest id counts.
    const auto row = conn.fetch_one(
        "SELECT evolution_url, evolution_apikey, evolution_instance FROM configuracoes "
        "ORDER BY id LIMIT 1");
    conn.close();
    if (!row) return std::nullopt;
    Gateway gateway{setting_text((*row)["evolution_url"]), setting_text((*row)["evolution_apikey"]),
                    setting_text((*row)["evolution_instance"])};
    // The url alone decides: with an empty key or instance the send still goes ahead.
    if (gateway.url.empty()) return std::nullopt;
    return gateway;
}

std::string send_text_body(const std::string& number, std::string_view mensagem) {
    Json body = Json::object();
    body["number"] = number;
    body["options"] = {{"delay", 1200}, {"presence", "composing"}, {"linkPreview", false}};
    body["textMessage"] = {{"text", std::string(mensagem)}};
    return stored_json(body);
}

// A gateway may echo what it was sent; the key stays off the console all the same.
std::string without_key(std::string text, const std::string& key) {
    // An empty key would match at each position, and the loop would insert asterisks without end.
    if (key.empty()) return text;
    // The search resumes after the three asterisks, so a key made of asterisks cannot match its
    // own replacement.
    for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + 3)) {
        text.replace(at, key.size(), "***");
    }
    return text;
}

}  // namespace

std::string whatsapp_number(std::string_view numero) {
    std::string digits;
    for (char c : numero) {
        if (c >= '0' && c <= '9') digits += c;
    }
    // Length is tested before the prefix: "(55) 91234-5678" has 11 digits and becomes
    // 5555912345678, while 13 digits starting with 55 stay as they are. Text without digits gives
    // "55".
    const bool national = digits.size() == 10 || digits.size() == 11;
    if (national || !digits.starts_with("55")) digits.insert(0, "55");
    return digits;
}

bool enviar_whatsapp_api(const Database& db, std::string_view numero, std::string_view mensagem,
                         const GatewayTimeouts& timeouts) {
    const std::optional<Gateway> gateway = configured_gateway(db);
    if (!gateway) {
        print_line("⚠️ Evolution API não configurada.");
        return false;
    }
    const std::string number = whatsapp_number(numero);
    const std::optional<std::string> url = service_address(
        gateway->url, "/message/sendText/" + gateway->instance, BaseRule::HttpOrHttps);
    if (!url) {
        print_line("❌ Erro de conexão Evolution: endereço do gateway inválido");
        return false;
    }
    ServiceRequest request;
    request.url = *url;
    request.headers = {{"apikey", gateway->apikey}, {"Content-Type", "application/json"}};
    request.body = send_text_body(number, mensagem);
    request.connect_timeout = timeouts.connect;
    request.silence_timeout = timeouts.answer;
    // The whole exchange is bounded too: 5000 + 5000 ms, so 10 seconds by default.
    request.total_timeout = timeouts.connect + timeouts.answer;
    try {
        const ServiceReply reply = send_service_request(request);
        if (reply.status == 201) {
            print_line("✅ Mensagem enviada para " + number);
            return true;
        }
        print_line("❌ Erro Evolution: " + without_key(reply.body, gateway->apikey));
    } catch (const ServiceError& error) {
        print_line(std::string("❌ Erro de conexão Evolution: ") + error.what());
    }
    return false;
}

}  // namespace tavolin::scheduling
