#include "core/text/local_time.h"

#include <cstdio>

namespace tavolin {

namespace {

std::tm local_fields(std::time_t t) {
    std::tm local{};
    localtime_r(&t, &local);
    return local;
}

}  // namespace

std::string local_time_text(const char* format, std::time_t t) {
    const std::tm local = local_fields(t);
    char text[64];
    const std::size_t length = std::strftime(text, sizeof text, format, &local);
    return std::string(text, length);
}

CivilTime local_civil_time(std::chrono::system_clock::time_point t) {
    const std::tm local = local_fields(std::chrono::system_clock::to_time_t(t));
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
            local.tm_hour,        local.tm_min,     local.tm_sec};
}

std::string cash_time_text(std::chrono::system_clock::time_point t) {
    using namespace std::chrono;
    const auto since_epoch = duration_cast<microseconds>(t.time_since_epoch());
    auto whole = duration_cast<seconds>(since_epoch);
    if (whole > since_epoch) whole -= seconds(1);  // floor for times before 1970
    const auto micros = (since_epoch - whole).count();
    std::string text = date_time_text(local_civil_time(system_clock::time_point(whole)));
    if (micros != 0) {
        char fraction[24];
        std::snprintf(fraction, sizeof fraction, ".%06lld", static_cast<long long>(micros));
        text += fraction;
    }
    return text;
}

}  // namespace tavolin
