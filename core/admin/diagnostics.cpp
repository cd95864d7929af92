/*
 * Shows administrators how a patient is linked to an insurer. debug_paciente reports the raw
 * column value and its storage class, while debug_convenio_paciente follows the link to the
 * insurer's row. Both copy the row out of an inner scope, so the write block or connection has
 * ended before the reply is built.
 */
#include "core/admin/diagnostics.h"

#include <optional>

namespace tavolin {

namespace {

// Rows carry each value as SQLite stored it, so the JSON type names the storage class.
const char* stored_type(const Json& value) {
    // A stored 3 gives "integer", 3.0 gives "real" and '3' gives "text", which tells apart links
    // that look alike when printed.
    if (value.is_number_integer()) return "integer";
    if (value.is_number_float()) return "real";
    if (value.is_string()) return "text";
    return "null";
}

}  // namespace

Response debug_paciente(Request& req) {
    if (auto refused = refuse_non_admin(req)) return *refused;
    std::optional<Row> row;
    {
        // Nothing is committed because the block only reads.
        WriteBlock block(req.db());
        row = block.fetch_one("SELECT id, nome, convenio_id FROM pacientes WHERE id=?",
                              {Json(req.int_param("id"))});
    }
    if (!row) return json_reply(Json{{"erro", "Paciente não achado"}});
    return json_reply(Json{{"id", (*row)["id"]},
                           {"nome", (*row)["nome"]},
                           {"convenio_GRAVADO_NO_BANCO", (*row)["convenio_id"]},
                           {"tipo_dado", stored_type((*row)["convenio_id"])}});
}

Response debug_convenio_paciente(Request& req) {
    if (auto refused = refuse_non_admin(req)) return *refused;
    // Read outside the try block, so an exception from int_param is not turned into the "Falha
    // interna" reply.
    const std::int64_t id = req.int_param("id_paciente");
    try {
        std::optional<Row> row;
        {
            Connection conn = req.db().conectar(false);
            // The LEFT JOIN keeps the patient's row when the link is null or matches no insurer;
            // an inner join would make such a patient look missing and answer 404.
            row = conn.fetch_one(
                "SELECT p.id AS paciente_id, p.nome AS paciente_nome, p.cpf AS paciente_cpf, "
                "p.convenio_id, c.nome AS convenio_nome, c.registro_ans AS convenio_ans FROM "
                "pacientes p LEFT JOIN convenios c ON p.convenio_id = c.id WHERE p.id = ?",
                {Json(id)});
        }
        if (!row) return json_reply(Json{{"erro", "Paciente não encontrado"}, {"id", id}}, 404);
        const Json& name = (*row)["convenio_nome"];
        // The id in the reply comes from the patient's row, the name from the insurer's. A link to
        // 7 with no insurer 7 therefore shows id 7, the name "Particular / Sem Convênio" and a
        // null registro_ans.
        const bool no_name =
            name.is_null() || (name.is_string() && name.get<std::string>().empty());
        return json_reply(Json{{"status", "sucesso"},
                               {"paciente",
                                {{"id", (*row)["paciente_id"]},
                                 {"nome", (*row)["paciente_nome"]},
                                 {"cpf", (*row)["paciente_cpf"]}}},
                               {"convenio_vinculado",
                                {{"id", (*row)["convenio_id"]},
                                 {"nome", no_name ? Json("Particular / Sem Convênio") : name},
                                 {"registro_ans", (*row)["convenio_ans"]}}}});
    } catch (const std::exception& error) {
        return json_reply(Json{{"erro", "Falha interna"}, {"detalhes", error.what()}}, 500);
    }
}

}  // namespace tavolin
