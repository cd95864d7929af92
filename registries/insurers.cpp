/*
 * Lists, saves and deletes the rows of convenios. A save builds one list of eight values that
 * serves both the INSERT and the UPDATE, and the id in the body decides which of them runs. Tests
 * and writes share one WriteBlock, and every refusal returns before its commit.
 */
#include "registries/insurers.h"

#include <stdexcept>

#include "core/db/database.h"
#include "core/text/text.h"
#include "core/text/values.h"

namespace tavolin::registries {

namespace {

constexpr std::size_t kShortestTestedCnpj = 6;

// Only a CNPJ of six characters or more is tested against the stored ones.
bool cnpj_worth_testing(const Json& cnpj) {
    if (is_empty_value(cnpj)) return false;
    if (cnpj.is_string()) {
        // Counts characters, not bytes: five characters of which one is accented take six bytes in
        // UTF-8, yet stay below the limit.
        return code_point_count(cnpj.get_ref<const std::string&>()) >= kShortestTestedCnpj;
    }
    if (cnpj.is_array() || cnpj.is_object()) return cnpj.size() >= kShortestTestedCnpj;
    // A cnpj sent as a nonzero number gets here and makes a creation fail before anything is
    // inserted; an update never calls this function.
    throw std::invalid_argument("cnpj has no length");
}

}  // namespace

Response list_conv(Request& req) {
    Connection conn = req.db().conectar(false);
    return rows_reply(conn.execute("SELECT * FROM convenios ORDER BY nome"));
}

Response save_conv(Request& req) {
    const Json body = req.json();
    const Json& nome = required(body, "nome");
    const Json cnpj = value_or(body, "cnpj", nullptr);
    // The order must follow the column lists of both statements below. A body without prazo stores
    // 30.
    Params values = {nome,
                     value_or(body, "ans", nullptr),
                     cnpj,
                     value_or(body, "prazo", 30),
                     value_or(body, "tel", nullptr),
                     value_or(body, "email", nullptr),
                     value_or(body, "site", nullptr),
                     value_or(body, "tabela", nullptr)};

    WriteBlock block(req.db());
    if (is_empty(body, "id")) {
        if (block.fetch_one("SELECT id FROM convenios WHERE nome=?", {nome})) {
            return erro_reply("Já existe um convênio com esse nome!", 400);
        }
        // Short or absent CNPJs skip the query, so several insurers may share one or have none.
        if (cnpj_worth_testing(cnpj) &&
            block.fetch_one("SELECT id FROM convenios WHERE cnpj=?", {cnpj})) {
            return erro_reply("CNPJ já cadastrado!", 400);
        }
        block.execute(
            "INSERT INTO convenios (nome, registro_ans, cnpj, prazo_pagamento, telefone, email, "
            "site, arquivo_tabela) VALUES (?,?,?,?,?,?,?,?)",
            values);
    } else {
        // Becomes the ninth value, for the ? of WHERE id.
        values.push_back(required(body, "id"));
        block.execute(
            "UPDATE convenios SET nome=?, registro_ans=?, cnpj=?, prazo_pagamento=?, "
            "telefone=?, email=?, site=?, arquivo_tabela=? WHERE id=?",
            values);
        // SQLite counts the rows that WHERE matched, even if no value differs, so 0 means that the
        // id names no row.
        if (block.conn().changes() == 0) return erro_reply("Convênio não encontrado", 404);
    }
    block.commit();
    return msg_reply("Ok");
}

Response del_conv(Request& req) {
    const Json id = req.int_param("id");
    WriteBlock block(req.db());
    // One linked patient is enough to refuse, hence LIMIT 1. The test must come before the delete,
    // while refusing still leaves the insurer in place.
    if (block.fetch_one("SELECT id FROM pacientes WHERE convenio_id=? LIMIT 1", {id})) {
        return erro_reply("Não é possível excluir: Existem pacientes vinculados a este convênio.",
                          400);
    }
    block.execute("DELETE FROM convenios WHERE id=?", {id});
    block.commit();
    return msg_reply("Convênio excluído");
}

}  // namespace tavolin::registries
