#pragma once
// The fixture of route tests: a logged-in client on a fresh database, with direct access to
// the tables for setting up and checking rows.

#include <gtest/gtest.h>

#include <string>

#include "core/db/database.h"
#include "core/text/json.h"
#include "tests/support/sandbox.h"

namespace tavolin::testing {

class RouteTest : public ::testing::Test, public ServerFixture {
  protected:
    // A cheap account: the seeded administrator's hash costs a noticeable time per test.
    void SetUp() override { login_as("recepcao", "user"); }

    Rows query(const std::string& sql, const Params& params = {}) {
        Connection conn = sandbox.db().conectar(true);
        return conn.execute(sql, params);
    }

    // The first column of the first row, or null.
    Json scalar(const std::string& sql, const Params& params = {}) {
        Rows rows = query(sql, params);
        return rows.empty() ? Json() : rows.front().begin().value();
    }

    void run(const std::string& sql, const Params& params = {}) {
        Connection conn = sandbox.db().conectar(false);
        conn.execute(sql, params);
        conn.commit();
    }

    // Every row of `table` in id order, as one comparable text.
    std::string snapshot(const std::string& table) {
        return answer_json(Json(query("SELECT * FROM " + table + " ORDER BY id")));
    }
};

}  // namespace tavolin::testing
