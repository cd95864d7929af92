/*
 * Lists, saves and deletes accounts and lets a user change their own password. Each change is made
 * inside a WriteBlock that ends in an explicit commit(), and the refusals inside a block return
 * before reaching it. Account management is limited to administrators, while mudar_senha takes the
 * account from the signed-in user and asks for the old password instead.
 */
#include "core/admin/accounts.h"

#include <optional>
#include <stdexcept>
#include <string>

#include "core/system/password.h"
#include "core/text/values.h"

namespace tavolin {

namespace {

// A password hash computed before the write block is entered: at ~0.4 s per hash, other
// writers would otherwise wait for it. A value that is not a text cannot be hashed; that
// fails where the hash is used, so the refusals tested before it keep their order.
class PendingHash {
  public:
    explicit PendingHash(const Json& password) {
        if (password.is_string()) hash_ = generate_password_hash(password.get<std::string>());
    }

    [[nodiscard]] const std::string& get() const {
        if (!hash_) throw std::invalid_argument("a senha precisa ser um texto");
        return *hash_;
    }

  private:
    std::optional<std::string> hash_;
};

}  // namespace

Response list_users(Request& req) {
    if (auto refused = refuse_non_admin(req)) return *refused;
    Connection conn = req.db().conectar(true);
    // The columns are spelled out because a SELECT * would put password_hash into the reply.
    return rows_reply(conn.execute("SELECT id, username, role, permissoes FROM usuarios"));
}

Response save_user(Request& req) {
    if (!req.user().is_admin()) return erro_reply("Apenas admin pode gerenciar usuários", 403);
    const Json body = req.json();
    const Json username = value_or(body, "username", nullptr);
    const Json password = value_or(body, "password", nullptr);
    const Json role = value_or(body, "role", "user");
    // Permissions are stored as JSON text, so they are taken from the digit-keeping reading of the
    // body, unlike the other fields.
    const std::string permissoes =
        stored_json(value_or(req.json_keeping_digits(), "perms", Json::array()));
    if (is_empty_value(username)) return erro_reply("Nome de usuário obrigatório", 400);

    const bool creating = is_empty(body, "id");
    // Three states matter here: no password sent, a password hashed, and a password that is not a
    // text. With a taken name and the password 123, creation still answers "Usuário já existe",
    // because only get() throws.
    std::optional<PendingHash> hash;
    if (!is_empty_value(password)) hash.emplace(password);

    WriteBlock block(req.db());
    if (creating) {
        // Looking up the name inside the write block keeps another WriteBlock from taking it
        // between this test and the insert.
        if (block.fetch_one("SELECT id FROM usuarios WHERE username=?", {username})) {
            return erro_reply("Usuário já existe", 400);
        }
        if (!hash) return erro_reply("Senha obrigatória para novo usuário", 400);
        block.execute(
            "INSERT INTO usuarios (username, password_hash, role, permissoes) VALUES (?,?,?,?)",
            {username, hash->get(), role, permissoes});
    } else {
        const Json& id = body["id"];
        if (hash) {
            block.execute(
                "UPDATE usuarios SET username=?, password_hash=?, role=?, permissoes=? WHERE "
                "id=?",
                {username, hash->get(), role, permissoes, id});
        } else {
            // Without a new password the statement leaves password_hash out, so the current
            // password stays valid.
            block.execute("UPDATE usuarios SET username=?, role=?, permissoes=? WHERE id=?",
                          {username, role, permissoes, id});
        }
        // SQLite counts the rows matched by the UPDATE even when their values stay the same, so
        // zero means an unknown id, not an unchanged account.
        if (block.conn().changes() == 0) return erro_reply("Usuário não encontrado", 404);
    }
    block.commit();
    return msg_reply("Usuário salvo com sucesso");
}

Response del_user(Request& req) {
    if (!req.user().is_admin()) return erro_reply("Proibido", 403);
    // The number becomes text to be comparable with the signed-in user's id, which is a string.
    const std::string id = std::to_string(req.int_param("id"));
    if (id == "1" || id == req.user().id) {
        return erro_reply("Não é possível excluir este usuário", 400);
    }
    WriteBlock block(req.db());
    block.execute("DELETE FROM usuarios WHERE id=?", {Json(req.int_param("id"))});
    block.commit();
    return msg_reply("Deletado");
}

Response mudar_senha(Request& req) {
    const Json body = req.json();
    const std::string& id = req.user().id;
    {
        // The inner scope closes this connection before the new password is hashed and the write
        // block opened.
        Connection conn = req.db().conectar(true);
        auto row = conn.fetch_one("SELECT password_hash FROM usuarios WHERE id = ?", {Json(id)});
        if (!row) return erro_reply("Senha antiga incorreta", 401);
        const Json& stored = (*row)["password_hash"];
        const Json& antiga = required(body, "antiga");
        if (!stored.is_string()) throw std::invalid_argument("hash de senha nulo");
        if (!antiga.is_string()) throw std::invalid_argument("a senha precisa ser um texto");
        if (!check_password_hash(stored.get_ref<const std::string&>(),
                                 antiga.get_ref<const std::string&>())) {
            return erro_reply("Senha antiga incorreta", 401);
        }
    }
    // Read only after the old password has matched, so a wrong `antiga` gets its 401 even when
    // `nova` is empty.
    const Json& nova = required(body, "nova");
    if (is_empty_value(nova)) return erro_reply("Nova senha obrigatória", 400);
    const PendingHash hash(nova);
    // Calling get() here makes a `nova` that is not a text throw before the write block is
    // entered.
    const std::string& new_hash = hash.get();

    WriteBlock block(req.db());
    block.execute("UPDATE usuarios SET password_hash = ? WHERE id = ?", {new_hash, Json(id)});
    // The account may have been deleted since its hash was read above.
    if (block.conn().changes() == 0) return erro_reply("Usuário não encontrado", 404);
    block.commit();
    return msg_reply("Sucesso");
}

}  // namespace tavolin
