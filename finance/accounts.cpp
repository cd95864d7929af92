#include "finance/accounts.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/db/database.h"
#include "core/db/entry_ids.h"
#include "core/system/console.h"
#include "core/text/date_text.h"
#include "core/text/local_time.h"
#include "core/text/money.h"
#include "core/text/text.h"
#include "core/text/values.h"
#include "finance/cash_book.h"

namespace tavolin::finance {

namespace {

// Beyond this one typing slip would insert millions of rows under the write lock.
constexpr std::int64_t kMaxInstalments = 360;

// Compares characters directly, so the bytes of accented letters, negative where char is signed,
// are simply not digits.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A whole number in decimal digits: white space around it, an optional sign, single
// underscores between digits. Values beyond 64 bits saturate. Nothing for any other text.
std::optional<std::int64_t> parse_whole_number(std::string_view text) {
    const std::string_view s = strip_space(text);
    std::size_t pos = 0;
    const bool negative = pos < s.size() && s[pos] == '-';
    if (pos < s.size() && (s[pos] == '-' || s[pos] == '+')) ++pos;
    // Catches an empty text as well as a lone sign, which would otherwise come out as 0.
    if (pos >= s.size()) return std::nullopt;
    constexpr std::int64_t limit = std::numeric_limits<std::int64_t>::max();
    std::int64_t value = 0;
    for (; pos < s.size(); ++pos) {
        // An underscore passes when it has a digit on both sides: "1_000" gives 1000, while "_1",
        // "1_" and "1__0" fall through to the digit test and are refused.
        if (s[pos] == '_' && pos > 0 && is_digit(s[pos - 1]) && pos + 1 < s.size() &&
            is_digit(s[pos + 1])) {
            continue;
        }
        if (!is_digit(s[pos])) return std::nullopt;
        const int digit = s[pos] - '0';
        // The bound is tested before multiplying because signed overflow is undefined. Once the
        // value has reached the limit it stays there for all further digits.
        value = value > (limit - digit) / 10 ? limit : value * 10 + digit;
    }
    // Negating is defined even after saturation, as the value never exceeds the largest 64-bit
    // integer.
    return negative ? -value : value;
}

// The listing of one `t`: its query without filter and order, and its date column.
struct Listing {
    const char* select;
    // Spliced into the SQL text, so it carries the table alias where the query has a join.
    const char* date_column;
    const char* order;
};

// Maps the request's text to fixed SQL, so the text itself never enters a statement. The
// references stay valid because the listings are static.
const Listing& listing_of(const std::string& t) {
    static const Listing caixa{"SELECT * FROM caixa", "data_hora", "data_hora DESC"};
    static const Listing receber{
        "SELECT r.*, p.nome AS pessoa FROM contas_receber r "
        "LEFT JOIN pacientes p ON r.paciente_id = p.id",
        "r.data_vencimento", "r.data_vencimento ASC"};
    static const Listing pagar{"SELECT *, fornecedor AS pessoa FROM contas_pagar",
                               "data_vencimento", "data_vencimento ASC"};
    if (t == "caixa") return caixa;
    if (t == "receber") return receber;
    return pagar;
}

// `mes` as SQLite's strftime writes a month: two digits at least ("3" gives "03").
std::string month_text(const std::string& mes) {
    // Parsing first lets "3", "03" and " 3 " all become "03", which matters because the query
    // compares texts, not numbers.
    const std::optional<std::int64_t> month = parse_whole_number(mes);
    if (!month) throw std::invalid_argument("mes inválido: '" + mes + "'");
    char text[32];
    std::snprintf(text, sizeof text, "%02lld", static_cast<long long>(*month));
    return text;
}

// The instalment count: an empty value counts as 1, a JSON number is cut to its integer
// part, a text must be a whole number. Throws std::invalid_argument otherwise.
std::int64_t instalment_count(const Json& parc) {
    // A boolean is no usable count, so true and false both mean one instalment.
    if (is_empty_value(parc) || parc.is_boolean()) return 1;
    // This test precedes is_number_integer, which is also true for unsigned numbers. A value above
    // the signed range would turn negative there; here it becomes 361, which save_fin refuses.
    if (parc.is_number_unsigned()) {
        const auto value = parc.get<std::uint64_t>();
        return value > kMaxInstalments ? kMaxInstalments + 1 : static_cast<std::int64_t>(value);
    }
    if (parc.is_number_integer()) return parc.get<std::int64_t>();
    // The range is tested before the cast, since casting a double that does not fit the integer
    // type is undefined. 12.9 gives 12, 0.5 gives 0 and 1e30 gives 361.
    if (parc.is_number_float()) {
        // Only the range 0..360 matters; anything outside it is refused the same way.
        const double cut = std::trunc(parc.get<double>());
        if (cut > kMaxInstalments) return kMaxInstalments + 1;
        if (cut < 0) return -1;
        return static_cast<std::int64_t>(cut);
    }
    if (parc.is_string()) {
        if (auto value = parse_whole_number(parc.get_ref<const std::string&>())) return *value;
    }
    throw std::invalid_argument("Número de parcelas inválido: " + text_form(parc));
}

// The entry's total: a JSON number as itself, a money text (core/text/money.h), and 0 for a
// missing value or a text of blanks. Nothing for what does not read or is not finite.
std::optional<double> entry_amount(const Json& body) {
    return money_value_blank_as_zero(value_or(body, "valor", "0"));
}

CivilTime first_due_day(const Json& venc) {
    // A value that is not a string leaves `day` empty and is refused together with texts that do
    // not parse.
    std::optional<CivilTime> day;
    if (venc.is_string()) day = parse_civil_time(venc.get_ref<const std::string&>(), "%Y-%m-%d");
    if (!day) throw std::invalid_argument("Data de vencimento inválida: " + text_form(venc));
    return *day;
}

// One entry of save_fin, read from the body before the write lock is taken.
struct Entry {
    // Chooses both the table written and the body key from which `party` is read.
    bool receivable = false;
    Json party;  // paciente_id or fornecedor
    Json desc;
    Json categoria;
    Json centro_custo;
    Json forma;
    CivilTime first_due;
    std::int64_t count = 1;
    // The amount of one row, not the total of the entry.
    double instalment = 0;
};

void insert_instalments(WriteBlock& block, const Entry& entry) {
    const std::string sql =
        entry.receivable ? "INSERT INTO contas_receber (id, paciente_id, descricao, valor_total, "
                           "data_vencimento, categoria, centro_custo, forma_pagamento, parcelas, "
                           "parcela_atual) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"
                         : "INSERT INTO contas_pagar (id, fornecedor, descricao, valor_total, "
                           "data_vencimento, categoria, centro_custo, forma_pagamento, parcelas, "
                           "parcela_atual) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
    const std::int64_t n = entry.count;
    for (std::int64_t k = 1; k <= n; ++k) {
        const CivilTime due = add_minutes(entry.first_due, (k - 1) * 30 * 24 * 60);
        const Json descricao = n > 1 ? Json(text_form(entry.desc) + " (" + std::to_string(k) + "/" +
                                            std::to_string(n) + ")")
                                     : entry.desc;
        block.execute(sql,
                      {new_entry_id(block.conn()), entry.party, descricao, entry.instalment,
                       date_text(due), entry.categoria, entry.centro_custo, entry.forma, n, k});
    }
}

// One of the three money tables, as a request names it in `tabela`.
struct EntryTable {
    const char* key;
    const char* name;
};

constexpr EntryTable kReceber{"receber", "contas_receber"};
constexpr EntryTable kPagar{"pagar", "contas_pagar"};
constexpr EntryTable kCaixa{"caixa", "caixa"};

// `tabela` of the body (when it is a JSON object) or else of the query; empty when absent.
// Nothing when it is not a text.
std::optional<std::string> named_table(const Request& req, const Json& body) {
    if (body.is_object() && body.contains("tabela") && !body["tabela"].is_null()) {
        const Json& tabela = body["tabela"];
        if (!tabela.is_string()) return std::nullopt;
        return tabela.get<std::string>();
    }
    return req.arg("tabela");
}

using EntryTables = std::vector<const EntryTable*>;

// The tables of `tables` that `tabela` names: every one when it is empty, none when it is
// not a text or names none of them.
EntryTables tables_named(const EntryTables& tables, const std::optional<std::string>& tabela) {
    if (!tabela) return {};
    if (tabela->empty()) return tables;
    for (const EntryTable* table : tables) {
        if (*tabela == table->key) return {table};
    }
    return {};
}

// The tables of `tables` that hold row `id`.
EntryTables tables_holding(WriteBlock& block, const EntryTables& tables, const Json& id) {
    EntryTables holders;
    for (const EntryTable* table : tables) {
        const std::string sql = std::string("SELECT 1 FROM ") + table->name + " WHERE id = ?";
        if (block.fetch_one(sql, {id})) holders.push_back(table);
    }
    return holders;
}

constexpr const char* kSeveralTables = "Lançamento existe em mais de uma tabela";

// A body that is not declared as JSON is no body, as before `tabela` could be sent in one.
Json body_if_any(const Request& req) { return req.has_json_body() ? req.json() : Json(); }

}  // namespace

Response list_fin(Request& req) {
    const std::string mes = req.arg("mes");
    const std::string ano = req.arg("ano");
    const Listing& listing = listing_of(req.text_param("t"));
    std::string sql = listing.select;
    Params params;
    // The filter needs both values; one alone is ignored and the full listing is returned.
    if (!mes.empty() && !ano.empty()) {
        // Column names come from the fixed listing, while month and year are bound as parameters.
        // The year is compared as text with four digits, so "24" matches no row of 2024.
        sql += std::string(" WHERE strftime('%m', ") + listing.date_column +
               ") = ? AND strftime('%Y', " + listing.date_column + ") = ?";
        params = {month_text(mes), ano};
    }
    sql += std::string(" ORDER BY ") + listing.order;

    Connection conn = req.db().conectar(true);
    // Declared outside the try block so that a failed query still answers with an empty list.
    Rows rows;
    try {
        rows = conn.execute(sql, params);
    } catch (const std::exception& error) {
        print_line(std::string("Erro Fin: ") + error.what());
    }
    conn.close();
    return rows_reply(rows);
}

Response save_fin(Request& req) {
    print_line("📢 OPA! O BACKEND RECEBEU O PEDIDO DE SALVAR!");
    const Json body = req.json();
    try {
        if (is_empty_value(value_or(body, "venc", nullptr)) ||
            is_empty_value(value_or(body, "cat", nullptr))) {
            return erro_reply("Preencha Vencimento e Categoria", 400);
        }
        Entry entry;
        // Any `tipo` other than "receber" makes the entry a payable.
        entry.receivable = required(body, "tipo") == "receber";
        entry.count = instalment_count(value_or(body, "parc", 1));
        // Refuses negative counts and the 361 that stands for anything larger. A count of 0 passes
        // here and is stopped below, before the division.
        if (entry.count < 0 || entry.count > kMaxInstalments) {
            return erro_reply("Número de parcelas deve ser de 1 a 360", 400);
        }
        const std::optional<double> total = entry_amount(body);
        if (!total || entry.count == 0) return erro_reply("Valor inválido", 400);
        // The count is at least 1 here. A total of 300 in 4 instalments gives 75 per row.
        entry.instalment = *total / static_cast<double>(entry.count);
        entry.first_due = first_due_day(required(body, "venc"));
        entry.desc = required(body, "desc");
        entry.categoria = required(body, "cat");
        entry.party = value_or(body, entry.receivable ? "paciente_id" : "fornecedor", nullptr);
        entry.centro_custo = value_or(body, "cc", "");
        entry.forma = value_or(body, "forma", "");

        // Opened after every body value has been read, so the write lock is not held while input
        // is still being checked.
        WriteBlock block(req.db());
        insert_instalments(block, entry);
        block.commit();
        return msg_reply("Ok");
    } catch (const std::exception& error) {
        print_line(std::string("Erro financeiro: ") + error.what());
        return erro_reply(std::string("Erro ao salvar: ") + error.what(), 500);
    }
}

Response deletar_fin(Request& req) {
    const Json id = req.int_param("id");
    const EntryTables tables =
        tables_named({&kReceber, &kPagar, &kCaixa}, named_table(req, body_if_any(req)));
    if (tables.empty()) return erro_reply("Tabela inválida", 400);
    WriteBlock block(req.db());
    const EntryTables holders = tables_holding(block, tables, id);
    if (holders.size() > 1) return erro_reply(kSeveralTables, 409);
    if (holders.empty()) return erro_reply("Lançamento não encontrado em nenhuma tabela.", 404);
    const EntryTable* table = holders.front();
    block.execute(std::string("DELETE FROM ") + table->name + " WHERE id = ?", {id});
    block.commit();
    if (table == &kReceber) return msg_reply("Receita removida");
    if (table == &kPagar) return msg_reply("Despesa removida");
    return msg_reply("Movimento de caixa removido");
}

Response baixa_expressa(Request& req) {
    const Json body = req.json();
    const char* message = nullptr;
    try {
        const Json id = value_or(body, "id", nullptr);
        const EntryTables tables = tables_named({&kReceber, &kPagar}, named_table(req, body));
        if (tables.empty()) return erro_reply("Tabela inválida", 400);
        WriteBlock block(req.db());
        const auto now = std::chrono::system_clock::now();
        // The status is read and changed in one write block, so of parallel settlements of
        // one account exactly one books a cash row.
        const EntryTables holders = tables_holding(block, tables, id);
        if (holders.size() > 1) return erro_reply(kSeveralTables, 409);
        if (holders.empty()) return erro_reply("Conta não encontrada", 404);
        const EntryTable* table = holders.front();
        const bool receivable = table == &kReceber;
        const Row account =
            *block.fetch_one(std::string("SELECT id, descricao, valor_total, status FROM ") +
                                 table->name + " WHERE id = ?",
                             {id});
        if (account["status"] == "Pago") return erro_reply("Conta já está paga", 409);
        // An account without an amount is settled with none, a stored number as it is; a
        // text left by an older database is read by the money rule.
        Json valor = account["valor_total"];
        if (!valor.is_null() && !valor.is_number()) {
            const std::optional<double> amount = money_value(valor);
            if (!amount) throw std::runtime_error("valor_total da conta não é um número");
            valor = *amount;
        }

        block.execute(std::string("UPDATE ") + table->name +
                          " SET status = 'Pago', valor_pago = ?, data_pagamento = ? WHERE id = ?",
                      {valor, date_text(local_civil_time(now)), account["id"]});
        const Json& username = req.user().username;
        book_cash_entry(
            block.conn(),
            {.tipo = receivable ? "Entrada" : "Saída",
             .valor = valor,
             .descricao = (receivable ? "Rec: " : "Pgto: ") + text_form(account["descricao"]),
             .usuario = username.is_string() ? username.get<std::string>() : "",
             .referencia_id = account["id"],
             .data_hora = cash_time_text(now)});
        block.commit();
        message = receivable ? "✅ Recebido!" : "✅ Pago!";
    } catch (const std::exception& error) {
        print_line(std::string("Erro na baixa: ") + error.what());
        return erro_reply(error.what(), 500);
    }
    req.app().rebuild_waiting_room_later();
    return msg_reply(message);
}

}  // namespace tavolin::finance
