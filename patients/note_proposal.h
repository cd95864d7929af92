#pragma once
// Proposal of a consultation note: what the professional typed, with the patient's data and
// latest records, sent to the generative-language service; its JSON is the answer.

#include <string>
#include <string_view>

#include "core/http/http.h"

namespace tavolin::patients {

// POST /api/ia/analisar_atendimento. Reads the database, writes nothing.
Response analisar_ia(Request& req);

// The model's text without its code fences ("```json" and "```"), trimmed.
std::string without_code_fences(std::string_view text);

}  // namespace tavolin::patients
