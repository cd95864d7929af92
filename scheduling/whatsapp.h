#pragma once
// The WhatsApp sender: one text message through the clinic's Evolution API gateway, whose
// address, key and instance are the `evolution_` columns of the settings record.

#include <chrono>
#include <string>
#include <string_view>

#include "core/db/database.h"

namespace tavolin::scheduling {

struct GatewayTimeouts {
    std::chrono::milliseconds connect{5000};
    // Once connected, the longest silence of the gateway before the send fails.
    std::chrono::milliseconds answer{5000};
};

// The digits of `numero` in their order; "55" goes in front of a national number (10 or 11
// digits, even when its area code is 55) and of any other that does not begin with "55".
std::string whatsapp_number(std::string_view numero);

// POSTs `mensagem` for `numero` to `evolution_url` + "/message/sendText/" +
// `evolution_instance` with the key in the `apikey` header, and prints the outcome. True only
// when the gateway answers 201. False, with a console line, when the gateway is not
// configured (no settings row, or no `evolution_url`: nothing is sent), answers anything else
// (its body is printed), or cannot be reached in time. Nothing is retried and the key is never
// printed. A database error reading the settings reaches the caller.
bool enviar_whatsapp_api(const Database& db, std::string_view numero, std::string_view mensagem,
                         const GatewayTimeouts& timeouts = {});

}  // namespace tavolin::scheduling
