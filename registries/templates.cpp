/*
 * Lists, saves and deletes the document templates in modelos_documentos. A save updates when the
 * body has an id and inserts otherwise, with its commit as the last step before the reply.
 */
#include "registries/templates.h"

#include <string>

#include "core/db/database.h"
#include "core/text/values.h"

namespace tavolin::registries {

Response list_modelos(Request& req) {
    const std::string tipo = req.arg("tipo");
    Connection conn = req.db().conectar(true);
    // An empty tipo means no filter. Neither query has an ORDER BY, so callers cannot count on an
    // order.
    if (tipo.empty()) return rows_reply(conn.execute("SELECT * FROM modelos_documentos"));
    return rows_reply(conn.execute("SELECT * FROM modelos_documentos WHERE tipo=?", {tipo}));
}

Response save_modelo(Request& req) {
    const Json body = req.json();
    WriteBlock block(req.db());
    if (!is_empty(body, "id")) {
        // The tipo is set at creation only: an update needs none and ignores one that is sent.
        block.execute("UPDATE modelos_documentos SET nome=?, conteudo=? WHERE id=?",
                      {required(body, "nome"), required(body, "conteudo"), required(body, "id")});
        // Returns before the commit, as no row has that id.
        if (block.conn().changes() == 0) return erro_reply("Modelo não encontrado", 404);
    } else {
        block.execute("INSERT INTO modelos_documentos (tipo, nome, conteudo) VALUES (?,?,?)",
                      {required(body, "tipo"), required(body, "nome"), required(body, "conteudo")});
    }
    block.commit();
    return msg_reply("Modelo salvo");
}

Response del_modelo(Request& req) {
    const Json id = req.int_param("id");
    WriteBlock block(req.db());
    // The row count is not checked, so deleting the same id twice gives the same answer.
    block.execute("DELETE FROM modelos_documentos WHERE id=?", {id});
    block.commit();
    return msg_reply("Deletado");
}

}  // namespace tavolin::registries
