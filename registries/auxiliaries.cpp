/*
 * Lists, adds to and deletes from four name tables through one set of handlers. Each handler first
 * has aux_table turn the path segment into a table name, because SQL cannot bind a table name to a
 * ? placeholder; names and ids are bound as values. The two writing handlers do their work inside
 * a WriteBlock and reply Ok only after its commit.
 */
#include "registries/auxiliaries.h"

#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/db/database.h"
#include "core/text/text.h"
#include "core/text/values.h"

namespace tavolin::registries {

namespace {

// The handlers rely on the columns id and nome, so a table added here must have both.
constexpr std::array<std::string_view, 4> kAuxTables = {"especialidades", "salas", "procedimentos",
                                                        "convenios"};

// The constant name of the table that the path segment names exactly; only these constants
// ever reach the SQL text.
std::optional<std::string> aux_table(const Request& req) {
    // The match is exact: "salas" is found, "Salas" is not.
    const std::string& segment = req.text_param("t");
    for (std::string_view table : kAuxTables) {
        if (segment == table) return std::string(table);
    }
    return std::nullopt;
}

Response unknown_table() { return erro_reply("Tabela inválida", 400); }

// Whether the body names the key nome: an object by its keys, a list by its elements, a
// text by its contents. Other values cannot be asked.
bool holds_nome(const Json& body) {
    if (body.is_object()) return body.contains("nome");
    if (body.is_array()) {
        for (const Json& item : body) {
            if (item == "nome") return true;
        }
        return false;
    }
    if (body.is_string()) {
        return body.get_ref<const std::string&>().find("nome") != std::string::npos;
    }
    // A number other than 0, or true, ends here.
    throw std::invalid_argument("the body cannot hold a name");
}

}  // namespace

Response list_ax(Request& req) {
    const auto table = aux_table(req);
    if (!table) return json_reply(Json::array());
    Connection conn = req.db().conectar(false);
    return rows_reply(conn.execute("SELECT * FROM " + *table + " ORDER BY nome"));
}

Response save_ax(Request& req) {
    const auto table = aux_table(req);
    if (!table) return unknown_table();
    const Json body = req.json();
    // The order matters: a null body is answered with 400 before holds_nome could throw on it.
    if (is_empty_value(body) || !holds_nome(body)) return erro_reply("Nome é obrigatório", 400);
    const Json& nome = required(body, "nome");
    if (!nome.is_string()) throw std::invalid_argument("nome is not a text");
    // Stripping comes before both the duplicate test and the insert, so " Sala 1 " is compared and
    // stored as "Sala 1", and a name of spaces alone becomes "".
    const Json name = std::string(strip_space(nome.get_ref<const std::string&>()));
    if (name == "") return erro_reply("O nome não pode estar vazio", 400);

    WriteBlock block(req.db());
    // The test belongs inside the block: made earlier, another save could add the same name before
    // this insert.
    if (block.fetch_one("SELECT id FROM " + *table + " WHERE nome=?", {name})) {
        return erro_reply("Item já cadastrado!", 400);
    }
    block.execute("INSERT INTO " + *table + " (nome) VALUES (?)", {name});
    block.commit();
    return msg_reply("Ok");
}

Response del_ax(Request& req) {
    const auto table = aux_table(req);
    if (!table) return unknown_table();
    const Json id = req.int_param("id");
    WriteBlock block(req.db());
    // Rows that refer to the deleted one are not looked for here; for convenios, del_conv does
    // that.
    block.execute("DELETE FROM " + *table + " WHERE id=?", {id});
    block.commit();
    return msg_reply("Ok");
}

}  // namespace tavolin::registries
