#pragma once
// The logged-in user of a request.

#include <cstdint>
#include <string>

#include "core/text/json.h"

namespace tavolin {

struct User {
    std::string id;  // the account's id in decimal digits
    Json username;   // text, or null as stored
    Json role;       // text, or null as stored; only "admin" means anything to the server

    User(std::int64_t account_id, Json name, Json account_role)
        : id(std::to_string(account_id)), username(std::move(name)), role(std::move(account_role)) {}
    User(std::string account_id, Json name, Json account_role)
        : id(std::move(account_id)), username(std::move(name)), role(std::move(account_role)) {}

    [[nodiscard]] const std::string& get_id() const { return id; }
    [[nodiscard]] bool is_admin() const { return role.is_string() && role.get_ref<const std::string&>() == "admin"; }
};

}  // namespace tavolin
