/*
 * Reads and rewrites the clinic's single settings record. Both reads go through settings_row,
 * which gives an empty object when there is no record, so they can edit the result without testing
 * for it. A save first makes sure that the tipo_sistema column exists, then tries an UPDATE and
 * inserts row 1 only if nothing matched.
 */
#include "registries/settings.h"

#include <stdexcept>
#include <string>

#include "core/db/database.h"
#include "core/system/network.h"
#include "core/text/text.h"
#include "core/text/values.h"

namespace tavolin::registries {

namespace {

// A longer CNPJ is cut, not refused: of 25 characters the first 20 are stored.
constexpr std::size_t kCnpjLength = 20;
constexpr const char* kWelcomeText = "Bem-vindo à nossa clínica! • Por favor, aguarde ser chamado.";

Json settings_row(const Database& db, const char* sql) {
    Connection conn = db.conectar(true);
    auto row = conn.fetch_one(sql);
    return row ? *row : Json::object();
}

std::string cut_cnpj(const Json& body) {
    const Json cnpj = value_or(body, "cnpj", "");
    // save_config calls this before opening its WriteBlock, so a wrong type fails before any
    // statement runs.
    if (!cnpj.is_string()) throw std::invalid_argument("cnpj must be a text");
    return std::string(code_point_prefix(cnpj.get_ref<const std::string&>(), kCnpjLength));
}

}  // namespace

Response get_config(Request& req) {
    Json config = settings_row(req.db(), "SELECT * FROM configuracoes WHERE id=1");
    // SELECT * brings the key along, so it has to be removed before the reply. On an empty object
    // the erase does nothing.
    config.erase("evolution_apikey");
    config["ip_rede"] = obter_ip_rede(req.app().network);
    return json_reply(config);
}

Response get_config_publico(Request& req) {
    // The columns are named one by one so that a new column does not become public by itself.
    Json config = settings_row(
        req.db(),
        "SELECT nome_clinica, endereco, telefone, mensagem_tv FROM configuracoes WHERE id=1");
    // The null default sends a missing record and a null column down the same path.
    const Json message = config.value("mensagem_tv", Json());
    if (message.is_null() || message == "") config["mensagem_tv"] = kWelcomeText;
    return json_reply(config);
}

Response save_config(Request& req) {
    const Json body = req.json();
    const std::string cnpj = cut_cnpj(body);

    WriteBlock block(req.db());
    // Databases made before the column existed get it here; elsewhere the statement fails.
    try {
        // Has to come before the UPDATE, which names this column.
        block.execute("ALTER TABLE configuracoes ADD COLUMN tipo_sistema TEXT DEFAULT 'MEDICO'");
    } catch (const DbError&) {
    }
    // One order serves both statements, as the id is written into the SQL. A msg_tv left out
    // overwrites the stored message with "", which brings back the welcome text.
    const Params values = {required(body, "nome"),       required(body, "end"),
                           required(body, "tel"),        cnpj,
                           value_or(body, "msg_tv", ""), value_or(body, "tipo_sistema", "MEDICO")};
    block.execute(
        "UPDATE configuracoes SET nome_clinica=?, endereco=?, telefone=?, cnpj=?, mensagem_tv=?, "
        "tipo_sistema=? WHERE id=1",
        values);
    // Zero means that row 1 is missing, since SQLite also counts a matched row whose values stay
    // the same.
    if (block.conn().changes() == 0) {
        block.execute(
            "INSERT INTO configuracoes (id, nome_clinica, endereco, telefone, cnpj, mensagem_tv, "
            "tipo_sistema) VALUES (1, ?, ?, ?, ?, ?, ?)",
            values);
    }
    block.commit();
    return msg_reply("Salvo");
}

}  // namespace tavolin::registries
