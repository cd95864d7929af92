/*
 * Lists, saves and amends the clinical records of patients. A save is driven by one table of
 * columns, from which come the SQL, the bound values and the types used to add a column that the
 * database lacks. Request data flows from the JSON body through record_values into insert_record,
 * which adds missing columns and retries. Saving and amending run inside a WriteBlock and commit
 * explicitly, whereas amending only appends to a text column and leaves the saved fields as they
 * were.
 */
#include "patients/records.h"

#include <ctime>
#include <string>
#include <string_view>

#include "core/db/database.h"
#include "core/system/console.h"
#include "core/text/local_time.h"
#include "core/text/text.h"
#include "core/text/values.h"

namespace tavolin::patients {

namespace {

// What an entry stores for a key the request left out.
enum class Absent { Null, EmptyText, Zero, Computed };

// One column of the insert. The table below is the single source for the statement, the values and
// the self-repair, so a new column needs only one entry there, unless its value is Computed.
struct RecordColumn {
    std::string_view name;
    // The key in the request body. It can differ from the column: exames_solicitados is read from
    // "exames".
    std::string_view key;
    std::string_view declared_type;  // as the table declares it, for the self-repair
    Absent absent;
};

// The columns of the insert, in its order.
constexpr RecordColumn kInsertColumns[] = {
    {"paciente_id", "paciente_id", "INTEGER", Absent::Null},
    {"profissional_id", "profissional_id", "INTEGER", Absent::Null},
    {"data_atendimento", "data_atendimento", "DATETIME", Absent::Computed},
    {"queixa_principal", "queixa_principal", "TEXT", Absent::EmptyText},
    {"subjetivo", "subjetivo", "TEXT", Absent::EmptyText},
    {"objetivo", "objetivo", "TEXT", Absent::EmptyText},
    {"avaliacao", "avaliacao", "TEXT", Absent::EmptyText},
    {"plano", "plano", "TEXT", Absent::EmptyText},
    {"conduta", "conduta", "TEXT", Absent::EmptyText},
    {"prescricao", "prescricao", "TEXT", Absent::EmptyText},
    {"exames_solicitados", "exames", "TEXT", Absent::EmptyText},
    {"diagnostico", "diagnostico", "TEXT", Absent::EmptyText},
    {"retorno", "retorno", "TEXT", Absent::EmptyText},
    {"peso", "peso", "REAL", Absent::Zero},
    {"altura", "altura", "REAL", Absent::Zero},
    {"pressao", "pressao", "TEXT", Absent::EmptyText},
    {"temp", "temp", "REAL", Absent::Zero},
    {"saturacao", "saturacao", "INTEGER", Absent::Zero},
    {"anexos", "anexos", "TEXT", Absent::Computed},
    {"mapa_corporal", "mapa_corporal", "TEXT", Absent::Computed},
};

// Built on the first call and reused, since the columns are fixed at compile time. Each column
// adds one mark, so names and marks match in number and order: "(paciente_id, profissional_id, …)
// VALUES (?,?,…)".
const std::string& insert_sql() {
    static const std::string sql = [] {
        std::string columns;
        std::string marks;
        for (const RecordColumn& column : kInsertColumns) {
            if (!columns.empty()) {
                columns += ", ";
                marks += ",";
            }
            columns += column.name;
            marks += "?";
        }
        return "INSERT INTO prontuarios (" + columns + ") VALUES (" + marks + ")";
    }();
    return sql;
}

// The pointer refers to the constant table and stays valid for the life of the program; null means
// that the insert does not write such a column.
const RecordColumn* insert_column(std::string_view name) {
    for (const RecordColumn& column : kInsertColumns) {
        if (column.name == name) return &column;
    }
    return nullptr;
}

// Quotes a name as an SQL identifier, doubling inner quotes: a"b becomes "a""b".
std::string quoted_identifier(std::string_view name) {
    std::string quoted = "\"";
    for (char c : name) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

// Arrays and objects (empty ones too) as their stored JSON text; other empty values as the
// empty text; anything else unchanged.
Json json_safe(const Json& value) {
    // Containers are tested first, so an empty array is stored as JSON text and does not fall into
    // the empty-value case below.
    if (value.is_array() || value.is_object()) return stored_json(value);
    if (is_empty_value(value)) return "";
    return value;
}

// Takes mapa_corporal, and falls back to mapa_dados when the first is absent or empty.
Json body_map(const Json& body) {
    const Json mapa = value_or(body, "mapa_corporal", nullptr);
    return json_safe(is_empty_value(mapa) ? value_or(body, "mapa_dados", nullptr) : mapa);
}

// `as_sent` is the body read with its digits kept, for the columns of JSON text.
Json computed_value(const RecordColumn& column, const Json& body, const Json& as_sent) {
    if (column.name == "anexos") return json_safe(value_or(as_sent, "anexos", nullptr));
    if (column.name == "mapa_corporal") return body_map(as_sent);
    // Reached by data_atendimento only: a missing or empty date becomes the current local time.
    // Another Computed column would need its own branch above, or it would be given a date.
    if (is_empty(body, column.key)) {
        return local_time_text("%Y-%m-%d %H:%M:%S", std::time(nullptr));
    }
    return required(body, column.key);
}

// Produces the values in the order of kInsertColumns, which must match the marks of insert_sql.
// save_pr also relies on paciente_id coming first.
Params record_values(const Json& body, const Json& as_sent) {
    Params values;
    for (const RecordColumn& column : kInsertColumns) {
        switch (column.absent) {
            case Absent::Null:
                values.push_back(value_or(body, column.key, nullptr));
                break;
            case Absent::EmptyText:
                values.push_back(value_or(body, column.key, ""));
                break;
            case Absent::Zero:
                values.push_back(value_or(body, column.key, 0));
                break;
            case Absent::Computed:
                values.push_back(computed_value(column, body, as_sent));
                break;
        }
    }
    return values;
}

// SQLite's primary result codes of the errors that the save treats as operational.
bool is_operational(const DbError& error) {
    // The low byte of an extended SQLite code is its primary code: SQLITE_BUSY_SNAPSHOT is 517,
    // and 517 & 0xff is 5, SQLITE_BUSY. Constraint violations are not in the list and so count as
    // general errors.
    switch (error.code() & 0xff) {
        case SQLITE_ERROR:
        case SQLITE_PERM:
        case SQLITE_ABORT:
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
        case SQLITE_READONLY:
        case SQLITE_INTERRUPT:
        case SQLITE_IOERR:
        case SQLITE_FULL:
        case SQLITE_CANTOPEN:
        case SQLITE_PROTOCOL:
        case SQLITE_EMPTY:
        case SQLITE_SCHEMA:
            return true;
        default:
            return false;
    }
}

// The column an error reports missing, when it is one the insert writes.
const RecordColumn* missing_insert_column(std::string_view message) {
    // Matches SQLite's wording: "table prontuarios has no column named temp" yields "temp", which
    // is then looked up among the insert's columns. A change in that wording would turn the
    // self-repair off, not break the save.
    constexpr std::string_view marker = "no column named ";
    const std::size_t at = message.rfind(marker);
    if (at == std::string_view::npos) return nullptr;
    return insert_column(strip_space(message.substr(at + marker.size())));
}

// The answer to an error of the save outside the self-repair.
Response save_failure(const std::exception_ptr& failure) {
    // Rethrowing is the way to get the type back out of an exception_ptr. A DbError that is not
    // operational leaves its handler without returning, and the empty catch lets all other errors
    // through, so both reach the general answer below.
    try {
        std::rethrow_exception(failure);
    } catch (const DbError& error) {
        if (is_operational(error)) {
            print_line(std::string("❌ Erro SQL Grave: ") + error.what());
            return erro_reply(std::string("Erro SQL: ") + error.what(), 500);
        }
    } catch (...) {
    }
    const std::string text = error_text(failure);
    print_line("❌ Erro Geral: " + text);
    return erro_reply(text, 500);
}

// Inserts the entry; on a missing column of the insert, adds it and tries again until the
// insert goes through. Returns the answer and leaves the block committed on success.
Response insert_record(WriteBlock& block, const Params& values) {
    bool repaired = false;
    // SQLite names one missing column per failure, so a table lacking two of them takes three
    // rounds: two that each add a column and a third that inserts. Every other outcome returns or
    // throws.
    for (;;) {
        try {
            block.execute(insert_sql(), values);
            const std::int64_t id = block.conn().last_insert_rowid();
            block.commit();
            const char* msg = repaired ? "Salvo e banco atualizado automaticamente!"
                                       : "Prontuário salvo com sucesso!";
            return json_reply({{"id", id}, {"msg", msg}});
        } catch (const DbError& error) {
            const RecordColumn* missing =
                is_operational(error) ? missing_insert_column(error.what()) : nullptr;
            if (!missing) {
                // Before any repair the error goes to save_pr, which words the answer through
                // save_failure. After one, the failure is reported as part of the repair.
                if (!repaired) throw;
                return erro_reply(std::string("Erro ao corrigir banco: ") + error.what(), 500);
            }
            print_line("⚠️ Auto-correção: Criando coluna '" + std::string(missing->name) +
                       "' no banco...");
            try {
                // Identifiers cannot be bound as parameters, so the name and type are spliced in;
                // both come from kInsertColumns and not from the error message or the request.
                // Rows already in the table get NULL in the new column.
                block.execute("ALTER TABLE prontuarios ADD COLUMN " +
                              quoted_identifier(missing->name) + " " +
                              std::string(missing->declared_type));
                // Commits the new column by itself, so it remains even if the next insert fails.
                block.conn().commit();
            } catch (const DbError& alter_error) {
                return erro_reply(std::string("Erro ao corrigir banco: ") + alter_error.what(),
                                  500);
            }
            repaired = true;
        }
    }
}

}  // namespace

// The LEFT JOIN keeps records whose professional no longer exists, and COALESCE gives those a
// fixed label; an inner join would drop them from the patient's history. Newest first, comparing
// the dates as text.
Response list_pr(Request& req) {
    Connection conn = req.db().conectar(true);
    return rows_reply(conn.execute(
        "SELECT p.*, COALESCE(prof.nome, 'Profissional Excluído') AS profissional "
        "FROM prontuarios p LEFT JOIN profissionais prof ON p.profissional_id = prof.id "
        "WHERE p.paciente_id = ? ORDER BY CAST(p.data_atendimento AS TEXT) DESC",
        {req.int_param("id")}));
}

Response save_pr(Request& req) {
    const Json body = req.json();
    const Params values = record_values(body, req.json_keeping_digits());
    // The write lock keeps a patient's removal from passing between the check and the
    // insert, and the repair of the database from replacing the file meanwhile.
    WriteBlock block(req.db());
    try {
        // The first value is paciente_id, the first entry of kInsertColumns; moving that entry
        // would make this check test another column. A null id is refused without a query.
        const Json paciente_id = values.front();
        if (paciente_id.is_null() ||
            !block.fetch_one("SELECT 1 FROM pacientes WHERE id=?", {paciente_id})) {
            return erro_reply("Paciente não encontrado", 404);
        }
        return insert_record(block, values);
    } catch (...) {
        return save_failure(std::current_exception());
    }
}

Response retificar_pr(Request& req) {
    const Json body = req.json();
    if (is_empty_value(value_or(body, "id", nullptr)) ||
        is_empty_value(value_or(body, "justificativa", nullptr))) {
        return erro_reply("Dados incompletos", 400);
    }
    // The note opens with a line break and names the user and the local time, so successive
    // amendments stay separate and attributable within the same column.
    const std::string note = "\n[RETIFICAÇÃO feita por " + text_form(req.user().username) + " em " +
                             local_time_text("%d/%m/%Y às %H:%M", std::time(nullptr)) + "]:\n" +
                             text_form(body["justificativa"]);
    WriteBlock block(req.db());
    // Appends and never replaces, so earlier amendments are kept. COALESCE is needed for the first
    // one: in SQL, NULL || text is NULL, and the note would be lost.
    block.execute(
        "UPDATE prontuarios SET retificacao = COALESCE(retificacao, '') || ? WHERE id = ?",
        {note, body["id"]});
    // No changed row means that the id matched no record; this returns before the commit.
    if (block.conn().changes() == 0) return erro_reply("Prontuário não encontrado", 404);
    block.commit();
    return msg_reply("Retificação anexada ao prontuário.");
}

}  // namespace tavolin::patients
