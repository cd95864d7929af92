/*
 * Gathers the clinic, professional and date shown at the head of printed documents, and serves the
 * body outline picture. The header starts from default texts that database values replace where
 * there are any, so a nearly empty database still gives a complete object. When anything throws, a
 * fallback of the same shape is returned instead. Both parts of the header are read over one
 * connection, closed before the answer is built.
 */
#include "patients/print_data.h"

#include <ctime>
#include <filesystem>
#include <string>

#include "core/admin/files.h"
#include "core/db/database.h"
#include "core/system/console.h"
#include "core/text/local_time.h"
#include "core/text/values.h"

namespace tavolin::patients {

namespace {

// A stored value as the header's text: null as the empty text.
std::string header_text(const Json& value) {
    return value.is_null() ? std::string() : text_form(value);
}

Json clinic_data(Connection& conn) {
    Json clinica = {{"nome", "CLÍNICA MÉDICA"}, {"endereco", ""}, {"telefone", ""}};
    auto settings =
        conn.fetch_one("SELECT nome_clinica, endereco, telefone FROM configuracoes LIMIT 1");
    if (settings) {
        // An empty stored name keeps the default title, whereas address and telephone are always
        // taken from the row, a null becoming the empty text.
        if (!is_empty_value((*settings)["nome_clinica"])) {
            clinica["nome"] = header_text((*settings)["nome_clinica"]);
        }
        clinica["endereco"] = header_text((*settings)["endereco"]);
        clinica["telefone"] = header_text((*settings)["telefone"]);
    }
    return clinica;
}

// The name tells three cases apart: no matching active professional keeps "Médico Responsável", a
// row without a name gives "Dr(a). Não identificado", and otherwise the stored name is used. A crm
// of "1234" is returned as it is and also as registro "CRM: 1234"; without one both stay empty.
Json professional_data(Connection& conn, const std::string& profissional_id) {
    Json medico = {{"nome", "Médico Responsável"}, {"registro", ""}, {"crm", ""}};
    auto professional =
        profissional_id.empty()
            ? conn.fetch_one("SELECT nome, crm FROM profissionais WHERE ativo = 1 LIMIT 1")
            : conn.fetch_one("SELECT nome, crm FROM profissionais WHERE id = ? AND ativo = 1",
                             {profissional_id});
    if (professional) {
        const Json& nome = (*professional)["nome"];
        const Json& crm = (*professional)["crm"];
        medico["nome"] = is_empty_value(nome) ? "Dr(a). Não identificado" : header_text(nome);
        if (!is_empty_value(crm)) {
            medico["crm"] = header_text(crm);
            medico["registro"] = "CRM: " + header_text(crm);
        }
    }
    return medico;
}

// Has the same keys as the normal answer, so a page can read it the same way; the date is left
// empty.
Json fallback_header() {
    return {{"clinica", {{"nome", "Erro ao carregar"}, {"endereco", ""}, {"telefone", ""}}},
            {"medico", {{"nome", "Médico"}, {"registro", ""}, {"crm", ""}}},
            {"data", ""}};
}

}  // namespace

Response dados_impressao(Request& req) {
    try {
        Connection conn = req.db().conectar();
        const Json clinica = clinic_data(conn);
        const Json medico = professional_data(conn, req.arg("profissional_id"));
        conn.close();
        // The reads as std::string cannot fail on type: each of these fields holds either a
        // default text or the result of header_text, even if the column stores a number.
        print_line("✅ DADOS IMPRESSAO: Clínica=" + clinica["nome"].get<std::string>() +
                   ", Médico=" + medico["nome"].get<std::string>() +
                   ", CRM=" + medico["crm"].get<std::string>());
        return json_reply({{"clinica", clinica},
                           {"medico", medico},
                           {"data", local_time_text("%d/%m/%Y", std::time(nullptr))}});
    } catch (...) {
        print_line("❌ ERRO IMPRESSAO: " + error_text(std::current_exception()));
        print_error_trace(std::current_exception());
        return json_reply(fallback_header());
    }
}

Response servir_imagem_corpo(Request& req) {
    const std::filesystem::path picture = req.app().folders.base_dir / "corpo.png";
    // With an error_code the check returns false instead of throwing, so a path that cannot be
    // examined also gives the 404.
    std::error_code error;
    if (!std::filesystem::is_regular_file(picture, error)) {
        return text_reply("Imagem corpo.png não encontrada na pasta do sistema",
                          "text/html; charset=utf-8", 404);
    }
    return send_file(req, picture);
}

}  // namespace tavolin::patients
