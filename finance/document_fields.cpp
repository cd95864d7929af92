/*
 * Turns stored values into the texts and times that printed documents need. Unreadable start times
 * throw, while missing settings fall back to a text the caller supplies.
 */
#include "finance/document_fields.h"

#include <cstdio>
#include <stdexcept>

#include "core/documents/pdf.h"
#include "core/text/values.h"

namespace tavolin::finance {

std::string reais_text(double value, char decimal_mark) {
    char digits[400];  // %.2f of the largest double has 309 digits before the point
    std::snprintf(digits, sizeof digits, "%.2f", value);
    std::string text = std::string("R$ ") + digits;
    // The prefix has no point of its own, so only the decimal one is replaced.
    for (char& c : text) {
        if (c == '.') c = decimal_mark;
    }
    return text;
}

CivilTime stored_start(const Json& value) {
    if (value.is_string()) {
        const std::string& text = value.get_ref<const std::string&>();
        for (const char* format : {"%Y-%m-%d %H:%M:%S", "%Y-%m-%d %H:%M"}) {
            if (auto t = parse_civil_time(text, format)) return *t;
        }
    }
    throw std::invalid_argument("data de início inválida: " + text_form(value));
}

std::string day_month_year(const CivilTime& t) {
    char text[32];
    std::snprintf(text, sizeof text, "%02d/%02d/%04d", t.day, t.month, t.year);
    return text;
}

// Relies on the zero-padded day and month: "03/05/2024" is cut to "03/05".
std::string day_month(const CivilTime& t) { return day_month_year(t).substr(0, 5); }

std::optional<Row> clinic_settings(Connection& conn) {
    return conn.fetch_one("SELECT * FROM configuracoes LIMIT 1");
}

// A column absent from the row also yields the fallback; an empty text is not null, so it is
// converted like other values.
std::string settings_text(const std::optional<Row>& settings, const char* column,
                          const std::string& fallback) {
    if (!settings || !settings->contains(column) || (*settings)[column].is_null()) {
        return fallback;
    }
    return pdf::printed_text((*settings)[column]);
}

}  // namespace tavolin::finance
