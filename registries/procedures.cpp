/*
 * Keeps procedures and their price for each insurer, read either for one procedure or as a whole
 * matrix. A price that is not set is simply an absent row in procedimento_precos, so both saves
 * delete first and then insert only what accepted_price lets through. Each save runs in a single
 * WriteBlock with the commit last, so an entry that throws halfway undoes the earlier ones too.
 */
#include "registries/procedures.h"

#include <stdexcept>

#include "core/db/database.h"
#include "core/text/float_value.h"
#include "core/text/values.h"

namespace tavolin::registries {

namespace {

// The emptiness test comes first so that null or "" means no price instead of reaching the number
// conversion. For example, 120.5 is accepted, while -5 converts but is refused.
bool accepted_price(const Json& valor) { return !is_empty_value(valor) && float_value(valor) > 0; }

// The entries of a list sent by the page. An empty text or object walks like an empty list;
// anything else that is not a list has no entries that could be objects.
const Json::array_t& entries_of(const Json& list) {
    // Static because the function returns a reference; a plain local would be gone by the time the
    // caller loops over it.
    static const Json::array_t none;
    // The reference points into the caller's value, which must outlive the loop. Both callers
    // therefore hold the list in a named local.
    if (list.is_array()) return list.get_ref<const Json::array_t&>();
    const bool empty_text = list.is_string() && list.get_ref<const std::string&>().empty();
    if (empty_text || (list.is_object() && list.empty())) return none;
    throw std::invalid_argument("the list's entries are not objects");
}

}  // namespace

Response get_proc_detalhes(Request& req) {
    const Json id = req.int_param("id");
    Connection conn = req.db().conectar(true);
    auto dados = conn.fetch_one("SELECT * FROM procedimentos WHERE id=?", {id});
    if (!dados) return erro_reply("Procedimento não encontrado", 404);
    Json precos = Json::array();
    // The procedure is matched in the ON clause, not in a WHERE, so insurers without a price stay
    // in the result. With three insurers and one price, precos has three entries, two of them with
    // a null valor.
    for (Row& row : conn.execute(
             "SELECT c.id as convenio_id, c.nome as convenio_nome, pp.valor FROM convenios c "
             "LEFT JOIN procedimento_precos pp ON pp.convenio_id=c.id AND pp.procedimento_id=? "
             "ORDER BY c.nome",
             {id})) {
        precos.push_back(std::move(row));
    }
    conn.close();
    return json_reply(Json{{"dados", std::move(*dados)}, {"precos", std::move(precos)}});
}

Response save_proc_completo(Request& req) {
    const Json body = req.json();

    WriteBlock block(req.db());
    // The order follows the columns of both statements; the UPDATE adds the id as a sixth value.
    Params values = {required(body, "nome"), value_or(body, "tempo", 30),
                     value_or(body, "valor", 0), value_or(body, "repasse", 0),
                     value_or(body, "codigo", "")};
    // Set by either branch below, because the price rows need the id of a new procedure as well as
    // of an existing one.
    Json proc_id;
    if (!is_empty(body, "id")) {
        proc_id = required(body, "id");
        values.push_back(proc_id);
        block.execute(
            "UPDATE procedimentos SET nome=?, tempo_padrao=?, valor_padrao=?, repasse=?, "
            "codigo_tuss=? WHERE id=?",
            values);
        // Returning here keeps the price statements below from running for an id that has no
        // procedure.
        if (block.conn().changes() == 0) return erro_reply("Procedimento não encontrado", 404);
    } else {
        block.execute(
            "INSERT INTO procedimentos (nome, tempo_padrao, valor_padrao, repasse, codigo_tuss) "
            "VALUES (?,?,?,?,?)",
            values);
        // Must be read before the prices are inserted, since each of those inserts changes
        // SQLite's last rowid.
        proc_id = block.conn().last_insert_rowid();
    }

    const Json precos_lista = value_or(body, "precos_lista", Json::array());
    // Runs even when the body has no precos_lista, which leaves the procedure without prices. A
    // caller must send the full list, not just the changed prices.
    block.execute("DELETE FROM procedimento_precos WHERE procedimento_id=?", {proc_id});
    for (const Json& entry : entries_of(precos_lista)) {
        const Json valor = value_or(entry, "valor", nullptr);
        // The old rows are already deleted, so a skipped entry leaves that insurer without a
        // price.
        if (!accepted_price(valor)) continue;
        block.execute(
            "INSERT INTO procedimento_precos (procedimento_id, convenio_id, valor) VALUES (?,?,?)",
            {proc_id, required(entry, "convenio_id"), valor});
    }
    block.commit();
    return msg_reply("Procedimento salvo com sucesso!");
}

Response get_matriz_precos(Request& req) {
    Json convs = Json::array();
    Json procs = Json::array();
    Rows precos;
    {
        // The inner scope ends the connection's life once the three results are in memory; the map
        // is built without it.
        Connection conn = req.db().conectar(true);
        for (Row& row : conn.execute("SELECT id, nome FROM convenios ORDER BY nome")) {
            convs.push_back(std::move(row));
        }
        for (Row& row :
             conn.execute("SELECT id, nome, codigo_tuss FROM procedimentos ORDER BY nome")) {
            procs.push_back(std::move(row));
        }
        precos =
            conn.execute("SELECT procedimento_id, convenio_id, valor FROM procedimento_precos");
    }
    // Rows come in ascending id, so of two rows for one cell the later one wins.
    Json mapa = Json::object();
    // A valor of 120 for procedure 3 and insurer 7 becomes mapa["3_7"] = 120. A cell without a row
    // has no key at all.
    for (const Row& row : precos) {
        mapa[text_form(row["procedimento_id"]) + "_" + text_form(row["convenio_id"])] =
            row["valor"];
    }
    return json_reply(
        Json{{"convs", std::move(convs)}, {"procs", std::move(procs)}, {"mapa", std::move(mapa)}});
}

Response save_matriz_precos(Request& req) {
    const Json body = req.json();
    const Json alteracoes = value_or(body, "alteracoes", Json::array());

    WriteBlock block(req.db());
    // Entries apply in the order sent, so the last one for a cell decides: 100 and then 0 for the
    // same cell leaves it without a price. Cells not listed keep theirs.
    for (const Json& entry : entries_of(alteracoes)) {
        const Json& proc_id = required(entry, "proc_id");
        const Json& conv_id = required(entry, "conv_id");
        const Json& valor = required(entry, "valor");
        // The delete comes before the price test, so a valor of null, "" or 0 clears the cell. It
        // also removes every row of a cell that had more than one.
        block.execute("DELETE FROM procedimento_precos WHERE procedimento_id=? AND convenio_id=?",
                      {proc_id, conv_id});
        if (accepted_price(valor)) {
            block.execute(
                "INSERT INTO procedimento_precos (procedimento_id, convenio_id, valor) VALUES "
                "(?,?,?)",
                {proc_id, conv_id, valor});
        }
    }
    block.commit();
    return msg_reply("Matriz atualizada com sucesso!");
}

}  // namespace tavolin::registries
