/*
 * Turns one of five fixed queries into a CSV download. exportar looks the requested tipo up in a
 * constant table, runs the SQL stored with it and passes the header and then the rows through
 * csv_record, which joins the cells made by csv_field. The whole text is built in memory before a
 * response exists, so a failing query gives an error reply and no partial file. The name in the
 * request selects a table entry and does not become part of the SQL.
 */
#include "core/admin/export_csv.h"

#include <ctime>
#include <string_view>
#include <vector>

#include "core/system/console.h"
#include "core/text/local_time.h"
#include "core/text/values.h"

namespace tavolin {

namespace {

struct DataSet {
    const char* tipo;
    const char* sql;
    // Column titles in the order of the SELECT list. Nothing compares the two, so a column added
    // to sql needs its title at the same position here.
    std::vector<const char*> header;
};

const DataSet kDataSets[] = {
    {"financeiro",
     "SELECT data_vencimento, descricao, categoria, valor_total, status, 'Receita' as tipo FROM "
     "contas_receber UNION ALL SELECT data_vencimento, descricao, categoria, valor_total, "
     "status, 'Despesa' as tipo FROM contas_pagar ORDER BY data_vencimento",
     {"Data", "Descrição", "Categoria", "Valor", "Status", "Tipo"}},
    {"pacientes",
     "SELECT nome, cpf, telefone_principal, email, endereco FROM pacientes",
     {"Nome", "CPF", "Telefone", "Email", "Endereço"}},
    {"agendamentos",
     "SELECT a.data_hora_inicio, p.nome, pr.nome, a.status, a.valor FROM agendamentos a JOIN "
     "pacientes p ON a.paciente_id=p.id JOIN profissionais pr ON a.profissional_id=pr.id ORDER "
     "BY a.data_hora_inicio DESC",
     {"Data/Hora", "Paciente", "Profissional", "Status", "Valor"}},
    {"profissionais",
     "SELECT nome, crm, telefone, email, especialidade_id FROM profissionais",
     {"Nome", "CRM", "Telefone", "Email", "Especialidade (ID)"}},
    {"repasse_geral",
     "SELECT pr.nome, stored_percent(pr.comissao), COUNT(a.id), SUM(stored_money(a.valor)), "
     "(SUM(stored_money(a.valor))*(stored_percent(pr.comissao)/100.0)) FROM agendamentos a "
     "JOIN profissionais pr ON a.profissional_id = pr.id WHERE a.status='Finalizado' "
     "GROUP BY pr.id",
     {"Profissional", "Comissao %", "Qtd Atendimentos", "Total Produzido", "Valor Repasse"}},
};

// The match is exact and case-sensitive. The pointer goes into the constant table, so it stays
// valid after the call.
const DataSet* find_data_set(const std::string& tipo) {
    for (const DataSet& set : kDataSets) {
        if (tipo == set.tipo) return &set;
    }
    return nullptr;
}

// A spreadsheet reads a cell that begins with one of these as a formula.
bool opens_formula(std::string_view text) {
    return !text.empty() &&
           std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos;
}

std::string csv_field(const Json& value) {
    if (value.is_null()) return "";
    std::string text = value.is_string() ? value.get<std::string>() : text_form(value);
    // Only texts get the apostrophe, so a numeric -5 stays a number. It goes in before the quoting
    // test: the text =1;2 becomes '=1;2 and then "'=1;2".
    if (value.is_string() && opens_formula(text)) text.insert(0, 1, '\'');
    if (text.find_first_of(";\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) {
        // A quote inside the field is written twice, so a"b becomes "a""b".
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

}  // namespace

std::string csv_record(const Json& values) {
    std::string record;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) record += ';';
        record += csv_field(values[i]);
    }
    return record + "\r\n";
}

Response exportar(Request& req) {
    Connection conn = req.db().conectar(true);
    const DataSet* set = find_data_set(req.text_param("tipo"));
    std::string csv;
    try {
        if (set) {
            Json header = Json::array();
            for (const char* cell : set->header) header.push_back(cell);
            const auto rows = conn.execute_values(set->sql);
            csv = csv_record(header);
            for (const Json& row : rows) csv += csv_record(row);
        }
    } catch (const std::exception& error) {
        conn.close();
        print_line(std::string("Erro exportação: ") + error.what());
        return erro_reply("Falha ao exportar", 500);
    }
    conn.close();
    // An unknown tipo skips the query above and is answered here, once the connection opened
    // before the lookup is closed.
    if (!set) return erro_reply("Tipo inválido", 400);

    Response res = text_reply("\xEF\xBB\xBF" + csv, "text/csv; charset=utf-8");
    // The file name is built from the table's own tipo and the local date, so no request text
    // enters this header.
    res.set_header("Content-disposition", "attachment; filename=" + std::string(set->tipo) + "_" +
                                              local_time_text("%Y%m%d", std::time(nullptr)) +
                                              ".csv");
    return res;
}

}  // namespace tavolin
