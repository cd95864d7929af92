#pragma once
// The fixture of the patient and clinical-record route tests.

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "tests/support/fixed_time_zone.h"
#include "tests/support/route_test.h"

namespace tavolin::testing {

class PatientRouteTest : public RouteTest {
  protected:
    void add_patient(std::int64_t id, const std::string& nome) {
        run("INSERT INTO pacientes (id, nome) VALUES (?, ?)", {id, nome});
    }

    // `text` percent-encoded for a query string.
    static std::string query_value(const std::string& text) {
        std::string out;
        for (unsigned char c : text) {
            if (std::isalnum(c) || c == '-' || c == '.' || c == '~') {
                out += static_cast<char>(c);
            } else {
                char hex[4];
                std::snprintf(hex, sizeof hex, "%%%02X", c);
                out += hex;
            }
        }
        return out;
    }

    // The `key` member of every object of a JSON array answer.
    static std::vector<Json> column(const Json& rows, const std::string& key) {
        std::vector<Json> values;
        for (const Json& row : rows) values.push_back(row[key]);
        return values;
    }
};

// Standard output of the process (server threads included) while it lives.
class StdoutCapture {
  public:
    StdoutCapture() { ::testing::internal::CaptureStdout(); }
    ~StdoutCapture() {
        if (!taken_) ::testing::internal::GetCapturedStdout();
    }
    std::string text() {
        taken_ = true;
        return ::testing::internal::GetCapturedStdout();
    }

  private:
    bool taken_ = false;
};

// A fixed time zone five hours ahead of UTC for one test, so local times can be checked
// against UTC arithmetic.
class FiveHoursAhead : public FixedTimeZone {
  public:
    FiveHoursAhead() : FixedTimeZone("<+05>-5") {}
    // `t` five hours ahead of UTC, through `format`.
    static std::string text(const char* format, std::time_t t) {
        t += 5 * 3600;
        std::tm fields{};
        gmtime_r(&t, &fields);
        char out[64];
        return std::string(out, std::strftime(out, sizeof out, format, &fields));
    }
};

}  // namespace tavolin::testing
