/*
 * Checks a username and password against the usuarios table, keeps the outcome in the session, and
 * tells a client who it is logged in as. login writes the account id into the session, and
 * load_user turns such an id back into a User, which check_auth and get_usuario_atual read through
 * the request. logout records the session as ended before it removes the user from it.
 */
#include "core/http/auth.h"

#include <chrono>
#include <iostream>

#include "core/system/password.h"
#include "core/text/values.h"

namespace tavolin {

namespace {

// The stored permissions text, or "[]" when it is null or empty.
Json perms_text(const Json& permissoes) {
    if (permissoes.is_string() && !permissoes.get_ref<const std::string&>().empty()) {
        // The stored text is passed on unparsed, so the client gets a JSON string such as "[]",
        // not an array.
        return permissoes;
    }
    return "[]";
}

}  // namespace

std::optional<User> load_user(const AppContext& app, const std::string& id) {
    if (id == "1") return User("1", "admin", "admin");
    try {
        Connection conn = app.db.conectar(true);
        auto row = conn.fetch_one("SELECT * FROM usuarios WHERE id=?", {Json(id)});
        if (!row) return std::nullopt;
        return User(text_form((*row)["id"]), (*row)["username"], (*row)["role"]);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

Response login(Request& req) {
    try {
        const Json body = req.json();
        const Json& username = required(body, "username");
        // dump() gives a key for whatever JSON type was sent: the text "5" and the number 5 count
        // as different names.
        auto attempt = req.app().login_throttle->admit(req.remote_addr(), username.dump());
        if (!attempt) return erro_reply("Muitas tentativas. Aguarde alguns segundos.", 429);
        std::optional<Row> row;
        {
            // The inner scope ends the connection before the password check, while row lives on
            // for the steps below.
            Connection conn = req.db().conectar(true);
            row = conn.fetch_one("SELECT * FROM usuarios WHERE username=?", {username});
        }
        if (row) {
            const Json& stored = (*row)["password_hash"];
            if (!stored.is_string()) throw std::invalid_argument("stored password hash is null");
            const Json& password = required(body, "password");
            if (!password.is_string()) throw std::invalid_argument("password must be a text");
            if (check_password_hash(stored.get_ref<const std::string&>(),
                                    password.get_ref<const std::string&>())) {
                attempt->succeeded();
                User user(text_form((*row)["id"]), (*row)["username"], (*row)["role"]);
                req.session().set_user_id(user.get_id());
                req.session().set_permanent(true);
                return json_reply(Json{{"msg", "Logado"},
                                       {"user", (*row)["username"]},
                                       {"role", (*row)["role"]},
                                       {"perms", perms_text((*row)["permissoes"])}});
            }
        }
        attempt->failed();
        return erro_reply("Dados inválidos", 401);
    } catch (const std::exception& error) {
        std::cout << "❌ Erro no login: " << error.what() << std::endl;
        std::cerr << error.what() << std::endl;
        return erro_reply(error.what(), 500);
    }
}

Response logout(Request& req) {
    // The cookie from before the logout must not bring the session back.
    if (const auto key = req.session().end_key()) {
        req.app().ended_sessions->end(req.db(), *key, std::chrono::system_clock::now());
    }
    req.session().clear_user();
    return msg_reply("Saiu");
}

Response check_auth(Request& req) {
    const auto& user = req.current_user();
    if (!user) return erro_reply("Nao logado", 401);
    try {
        Connection conn = req.db().conectar(true);
        // Role and permissions are read from the table again, so they can differ from those in the
        // loaded User. Without a row, or when the query throws, the answer is still a 200, with
        // role "user" and "[]".
        auto row = conn.fetch_one("SELECT role, permissoes FROM usuarios WHERE id=?",
                                  {Json(user->id)});
        Json role = row ? (*row)["role"] : Json("user");
        Json perms = row ? perms_text((*row)["permissoes"]) : Json("[]");
        return json_reply(Json{{"user", user->username}, {"role", role}, {"perms", perms}});
    } catch (const std::exception&) {
        return json_reply(Json{{"user", user->username}, {"role", "user"}, {"perms", "[]"}});
    }
}

Response get_usuario_atual(Request& req) {
    // user() throws when nobody is logged in, so this handler relies on its route requiring a
    // session.
    const User& user = req.user();
    return json_reply(Json{{"nome", user.username}, {"cargo", user.role}, {"id", user.id}});
}

}  // namespace tavolin
