/*
 * Lists, saves and removes professionals. Both lists share one query, and the public one drops
 * private fields from the rows before replying. A save checks the name and comissao before it
 * opens the WriteBlock, then tests the CPF, builds one positional list of values and inserts or
 * updates. Removal deletes the row or only marks it inactive, depending on whether appointments
 * refer to it.
 */
#include "registries/professionals.h"

#include <optional>

#include "core/db/database.h"
#include "core/text/money.h"
#include "core/text/values.h"

namespace tavolin::registries {

namespace {

// The LEFT JOIN keeps professionals whose especialidade_id matches nothing; their esp_nome is
// null.
Rows professional_rows(const Database& db) {
    Connection conn = db.conectar(true);
    return conn.execute(
        "SELECT p.*, e.nome as esp_nome FROM profissionais p LEFT JOIN especialidades e ON "
        "p.especialidade_id=e.id ORDER BY p.nome");
}

// Another active professional already holds this CPF. Ids are compared as texts, so the
// number 7 and the text "7" both name row 7.
bool cpf_taken(WriteBlock& block, const Json& body) {
    // The caller must have checked that cpf is present. Inactive holders do not count, so their
    // CPF can be used again.
    auto holder = block.fetch_one("SELECT id FROM profissionais WHERE cpf=? AND ativo=1",
                                  {required(body, "cpf")});
    if (!holder) return false;
    // A creation is blocked by any holder found. An update is blocked only by another row: holder
    // 7 against id 9 is taken, against id 7 it is the professional's own.
    return is_empty(body, "id") || text_form((*holder)["id"]) != text_form(required(body, "id"));
}

// The 17 columns from nome to foto, in table order; the three of JSON text from `as_sent`,
// the body read with its digits kept.
Params professional_values(const Json& body, const Json& as_sent, const Json& comissao) {
    // A body without these keys stores an empty list or empty objects as JSON text, not null.
    const Json dias = value_or(as_sent, "dias", Json::array());
    const Json endereco = value_or(as_sent, "endereco", Json::object());
    const Json banco = value_or(as_sent, "banco", Json::object());
    // The order is tied to the SET list and the INSERT columns in save_prof, so a new column has
    // to be added in all three places at the same position. The id is left out because only the
    // UPDATE needs it.
    return {
        required(body, "nome"),
        value_or(body, "crm", nullptr),
        value_or(body, "cpf", nullptr),
        value_or(body, "nasc", nullptr),
        value_or(body, "esp_id", nullptr),
        value_or(body, "email", nullptr),
        value_or(body, "tel", nullptr),
        stored_json(endereco),
        stored_json(banco),
        value_or(body, "cor", "#10B981"),
        comissao,
        value_or(body, "bio", nullptr),
        stored_json(dias),
        value_or(body, "ativo", 1),
        value_or(body, "valor_padrao", 0),
        value_or(body, "assinatura_path", ""),
        value_or(body, "foto", ""),
    };
}

}  // namespace

Response list_prof(Request& req) { return rows_reply(professional_rows(req.db())); }

Response list_prof_publico(Request& req) {
    Rows rows = professional_rows(req.db());
    for (Row& row : rows) {
        // The query selects p.*, so any column added to profissionais also shows up here. One that
        // must stay private needs its own erase.
        row.erase("cpf");
        row.erase("dados_bancarios");
        row.erase("comissao");
    }
    return rows_reply(rows);
}

Response save_prof(Request& req) {
    const Json body = req.json();
    // The null default lets a missing nome get the same 400 as an empty one.
    if (is_empty_value(value_or(body, "nome", nullptr))) {
        return erro_reply("Nome é obrigatório", 400);
    }
    // Holds no value when the text does not read as money. An absent comissao is not an error and
    // gives 0.
    const std::optional<Json> comissao = money_field(body, "comissao");
    if (!comissao) return erro_reply("Valor inválido", 400);

    WriteBlock block(req.db());
    // An empty CPF is never compared, so any number of professionals can go without one.
    if (!is_empty(body, "cpf") && cpf_taken(block, body)) {
        return erro_reply("CPF já cadastrado para outro profissional!", 400);
    }
    Params values = professional_values(body, req.json_keeping_digits(), *comissao);
    if (!is_empty(body, "id")) {
        // Follows the 17 column values as the eighteenth, for WHERE id.
        values.push_back(required(body, "id"));
        block.execute(
            "UPDATE profissionais SET nome=?, crm=?, cpf=?, data_nascimento=?, "
            "especialidade_id=?, email=?, telefone=?, endereco=?, dados_bancarios=?, "
            "cor_agenda=?, comissao=?, bio=?, disponibilidade=?, ativo=?, valor_padrao=?, "
            "assinatura_path=?, foto=? WHERE id=?",
            values);
        if (block.conn().changes() == 0) return erro_reply("Profissional não encontrado", 404);
    } else {
        block.execute(
            "INSERT INTO profissionais (nome, crm, cpf, data_nascimento, especialidade_id, "
            "email, telefone, endereco, dados_bancarios, cor_agenda, comissao, bio, "
            "disponibilidade, ativo, valor_padrao, assinatura_path, foto) VALUES "
            "(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
            values);
    }
    block.commit();
    return msg_reply("Salvo");
}

Response deletar_profissional(Request& req) {
    const Json id = req.int_param("id");
    WriteBlock block(req.db());
    // Any appointment counts, whatever its date or state.
    const bool has_appointments =
        block.fetch_one("SELECT id FROM agendamentos WHERE profissional_id=? LIMIT 1", {id})
            .has_value();
    const char* message;
    if (has_appointments) {
        // The row stays, so the appointments still find their professional. With ativo at 0,
        // cpf_taken no longer sees this CPF.
        block.execute("UPDATE profissionais SET ativo=0 WHERE id=?", {id});
        message = "Profissional INATIVADO (possui agenda). Histórico mantido.";
    } else {
        block.execute("DELETE FROM profissionais WHERE id=?", {id});
        message = "Profissional EXCLUÍDO permanentemente.";
    }
    block.commit();
    return msg_reply(message);
}

}  // namespace tavolin::registries
