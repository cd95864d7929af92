#include "patients/patients.h"

#include <cstdint>
#include <stdexcept>
#include <string>

#include "core/db/database.h"
#include "core/system/console.h"
#include "core/text/text.h"
#include "core/text/values.h"

namespace tavolin::patients {

namespace {

// Each kind of list has its own cap: 20 rows for the search, 50 for the filtered list, 100 for the
// unfiltered ones.
constexpr int kSearchLimit = 20;
constexpr int kFilterLimit = 50;
constexpr int kListLimit = 100;

// The user's "%" and "_" stay wildcards; the pattern is always a bound parameter. Searches
// order by "+nome" so that they scan the table: walking the name index instead is fast for a
// common term but several times slower than the scan for a rare one, which must visit every
// row through the index.
Json search_pattern(const std::string& term) { return "%" + term + "%"; }

Response first_patients(const Database& db) {
    Connection conn = db.conectar(true);
    return rows_reply(conn.execute("SELECT * FROM pacientes ORDER BY nome LIMIT ?", {kListLimit}));
}

// convenio_id, else convenio, else conv; NULL when empty, blank or not a whole number.
Json insurer_id(const Json& body) {
    Json value = value_or(body, "convenio_id", nullptr);
    // The next key is tried only while the value is empty: convenio_id "" with convenio "7" gives
    // 7. A value that is present but does not convert ends as NULL without trying the next key.
    if (is_empty_value(value)) value = value_or(body, "convenio", nullptr);
    if (is_empty_value(value)) value = value_or(body, "conv", nullptr);
    // A text of spaces only counts as no insurer and gives NULL without the warning that "abc"
    // would print.
    if (is_empty_value(value) || strip_space(text_form(value)).empty()) return nullptr;
    try {
        return whole_number(value);
    } catch (const std::invalid_argument& error) {
        print_line(std::string("⚠️ Erro ao converter convênio: ") + error.what());
        return nullptr;
    }
}

// An object as its stored JSON text, anything else as sent, "{}" when absent. `as_sent` is
// the body read with its digits kept.
Json guardian(const Json& as_sent) {
    const Json value = value_or(as_sent, "responsavel", "{}");
    return value.is_object() ? Json(stored_json(value)) : value;
}

// The thirteen saved columns, in the order of the insert and the update.
Params patient_values(const Json& body, const Json& as_sent) {
    return {
        required(body, "nome"),
        value_or(body, "cpf", nullptr),
        value_or(body, "rg", nullptr),
        value_or(body, "nasc", nullptr),
        value_or(body, "sexo", nullptr),
        value_or(body, "tel", nullptr),
        value_or(body, "email", nullptr),
        value_or(body, "endereco", ""),
        insurer_id(body),
        value_or(body, "obs", nullptr),
        value_or(body, "meds", nullptr),
        guardian(as_sent),
        value_or(body, "foto", nullptr),
    };
}

}  // namespace

Response busca_pacientes(Request& req) {
    Connection conn = req.db().conectar(true);
    // ?1 is bound once and used four times. A termo of "ana" becomes "%ana%", and LIKE ignores the
    // case of ASCII letters; an empty termo becomes "%%", which matches any text that is not NULL.
    return rows_reply(conn.execute(
        "SELECT * FROM pacientes WHERE nome LIKE ?1 OR cpf LIKE ?1 OR telefone_principal LIKE ?1 "
        "OR email LIKE ?1 ORDER BY +nome LIMIT ?2",
        {search_pattern(req.arg("termo")), kSearchLimit}));
}

Response list_pacientes_geral(Request& req) {
    const std::string filtro = req.arg("filtro");
    // Without this, an empty filter would run as "%%" under the filter's cap of 50 instead of the
    // list's 100.
    if (filtro.empty()) return first_patients(req.db());
    Connection conn = req.db().conectar(true);
    return rows_reply(conn.execute(
        "SELECT * FROM pacientes WHERE nome LIKE ?1 OR cpf LIKE ?1 OR telefone_principal LIKE ?1 "
        "ORDER BY +nome LIMIT ?2",
        {search_pattern(filtro), kFilterLimit}));
}

Response list_pacientes_publico(Request& req) { return first_patients(req.db()); }

Response save_pac(Request& req) {
    const Json body = req.json();
    if (is_empty_value(value_or(body, "nome", nullptr))) {
        return erro_reply("Nome obrigatório", 400);
    }
    Params values = patient_values(body, req.json_keeping_digits());
    try {
        WriteBlock block(req.db());
        if (!is_empty(body, "id")) {
            values.push_back(required(body, "id"));
            block.execute(
                "UPDATE pacientes SET nome=?, cpf=?, rg=?, data_nascimento=?, sexo=?, "
                "telefone_principal=?, email=?, endereco=?, convenio_id=?, "
                "observacoes_medicas=?, medicamentos_em_uso=?, responsavel=?, foto=? WHERE id=?",
                values);
            if (block.conn().changes() == 0) return erro_reply("Paciente não encontrado", 404);
        } else {
            block.execute(
                "INSERT INTO pacientes (nome, cpf, rg, data_nascimento, sexo, telefone_principal, "
                "email, endereco, convenio_id, observacoes_medicas, medicamentos_em_uso, "
                "responsavel, foto) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?)",
                values);
        }
        block.commit();
    } catch (...) {
        const std::string text = error_text(std::current_exception());
        print_line("❌ Erro ao salvar paciente no banco: " + text);
        return erro_reply("Erro interno ao salvar: " + text, 500);
    }
    return msg_reply("Salvo com sucesso!");
}

Response deletar_paciente(Request& req) {
    const Json id = req.int_param("id");
    WriteBlock block(req.db());
    // A SELECT of EXISTS terms without FROM gives exactly one row, hence the direct dereference;
    // each column is 0 or 1. The check shares the write block with the removal, so no appointment
    // can be added between the two.
    const Row history = *block.fetch_one(
        "SELECT EXISTS (SELECT 1 FROM agendamentos WHERE paciente_id=?1) AS agendamento, "
        "EXISTS (SELECT 1 FROM prontuarios WHERE paciente_id=?1) AS prontuario, "
        "EXISTS (SELECT 1 FROM contas_receber WHERE paciente_id=?1) AS receber",
        {id});
    const bool has_history =
        history["agendamento"] == 1 || history["prontuario"] == 1 || history["receber"] == 1;
    const char* message;
    if (has_history) {
        block.execute("UPDATE pacientes SET ativo=0 WHERE id=?", {id});
        message = "Paciente ARQUIVADO (possui histórico). Não aparecerá mais nas listas.";
    } else {
        block.execute("DELETE FROM pacientes WHERE id=?", {id});
        message = "Paciente EXCLUÍDO (era um cadastro vazio).";
    }
    block.commit();
    return msg_reply(message);
}

}  // namespace tavolin::patients
