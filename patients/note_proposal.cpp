/*
 * Builds a prompt from the patient's data, the last two records and what the professional has
 * typed, sends it to the shared generative client and returns the model's JSON as the answer. The
 * database is read and its connection closed before the network call starts. The model's text is
 * stripped of code fences before it is parsed. From the database read onwards, every failure ends
 * in one catch, which answers with status 200 and an error text.
 */
#include "patients/note_proposal.h"

#include <stdexcept>

#include "core/db/database.h"
#include "core/system/console.h"
#include "core/text/text.h"
#include "core/text/utf8.h"
#include "core/text/values.h"
#include "patients/gemini_client.h"

namespace tavolin::patients {
namespace {

const GenerativeModel kModel{"models/gemini-2.0-flash",
                             0.3,
                             {{"HARM_CATEGORY_DANGEROUS_CONTENT", "BLOCK_NONE"},
                              {"HARM_CATEGORY_HARASSMENT", "BLOCK_NONE"},
                              {"HARM_CATEGORY_HATE_SPEECH", "BLOCK_NONE"},
                              {"HARM_CATEGORY_SEXUALLY_EXPLICIT", "BLOCK_NONE"}}};

struct PatientData {
    Row patient;
    Rows history;  // latest first, at most two
};

// Reads both results and closes the connection before checking that the patient exists. An unknown
// id throws, and analisar_ia turns that into its error reply.
PatientData read_patient(const Database& db, const Json& paciente_id) {
    Connection conn = db.conectar(false);
    std::optional<Row> patient = conn.fetch_one(
        "SELECT sexo, data_nascimento, alergias FROM pacientes WHERE id = ?", {paciente_id});
    // The dates are compared as text, which gives time order for year-first values such as
    // "YYYY-MM-DD HH:MM:SS", the form the record save writes by default.
    Rows history = conn.execute(
        "SELECT data_atendimento, subjetivo FROM prontuarios WHERE paciente_id = ? "
        "ORDER BY CAST(data_atendimento AS TEXT) DESC LIMIT 2",
        {paciente_id});
    conn.close();
    if (!patient) throw std::runtime_error("Paciente não encontrado");
    return {std::move(*patient), std::move(history)};
}

// Joins the records as "date: text | date: text", in the order given; no history gives an empty
// string.
std::string history_text(const Rows& history) {
    std::string text;
    for (const Row& row : history) {
        if (!text.empty()) text += " | ";
        text += text_form(row["data_atendimento"]) + ": " + text_form(row["subjetivo"]);
    }
    return text;
}

// The typed values and patient data are placed into a fixed Portuguese template. The keys listed
// at its end are the ones the answer is asked to have, so renaming one changes what the client of
// this route receives. In rule 1 the doubled backslash makes the model see the two characters \n,
// not a line break, as it would appear inside a JSON string.
std::string proposal_prompt(const PatientData& data, const Json& qp, const Json& s, const Json& o) {
    const std::string indent(8, ' ');
    const std::string inner(12, ' ');
    const Row& p = data.patient;
    return "\n" + indent +
           "Atue como Médico Auxiliar. Sua função é ORGANIZAR e COMPLETAR o prontuário, não "
           "inventar dados que contradigam o médico.\n"
           "\n" +
           indent + "DADOS DO PACIENTE: " + text_form(p["sexo"]) + ", " +
           text_form(p["data_nascimento"]) + ". ALERGIAS: " + text_form(p["alergias"]) + ".\n" +
           indent + "HISTÓRICO: " + history_text(data.history) + "\n" +
           "\n" +
           indent + "O QUE O MÉDICO JÁ DIGITOU (RESPEITE ISSO):\n" +
           indent + "- Queixa (QP): \"" + text_form(qp) + "\"\n" +
           indent + "- Subjetivo (S): \"" + text_form(s) + "\"\n" +
           indent + "- Objetivo/Sinais Vitais (O): \"" + text_form(o) + "\"\n" +
           "\n" +
           indent + "TAREFA:\n" +
           indent + "Gere um JSON para preencher a tela.\n" +
           indent + "\n" +
           indent + "REGRAS CRÍTICAS:\n" +
           indent +
           "1. \"prescricao\": Deve ser uma STRING ÚNICA com quebras de linha (\\n). NÃO retorne "
           "lista/array. Ex: \"Dipirona 500mg...\\nAmoxicilina...\".\n" +
           indent +
           "2. \"o\" (Objetivo): SE o médico digitou sinais vitais (PA, Temp, FC) no texto acima, "
           "VOCÊ DEVE MANTÊ-LOS EXATAMENTE IGUAIS no início do texto. Depois acrescente o exame "
           "físico sugerido.\n" +
           indent +
           "3. \"s\" (Subjetivo): Organize o relato do médico em linguagem culta, mas mantenha a "
           "história original.\n" +
           "\n" +
           indent + "JSON RETORNO:\n" +
           indent + "{\n" +
           inner + "\"qp\": \"Texto curto\",\n" +
           inner + "\"s\": \"Texto formatado\",\n" +
           inner + "\"o\": \"Texto formatado (Sinais vitais originais + Exame físico)\",\n" +
           inner + "\"a\": \"Hipótese diagnóstica\",\n" +
           inner + "\"p\": \"Conduta/Plano\",\n" +
           inner + "\"prescricao\": \"TEXTO DA RECEITA (String única)\",\n" +
           inner + "\"exames\": \"Lista de exames (String)\",\n" +
           inner + "\"cid_sugestao\": [{ \"codigo\": \"CID\", \"nome\": \"Doença\" }]\n" +
           indent + "}\n" +
           indent;
}

void remove_all(std::string& text, std::string_view piece) {
    // After an erase the following text has moved to `at`, so the search resumes there without
    // advancing; stepping forward could skip a piece that directly follows another.
    for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at)) {
        text.erase(at, piece.size());
    }
}

}  // namespace

std::string without_code_fences(std::string_view text) {
    std::string cleaned(text);
    // The longer fence must go first: removing "```" first would leave the word "json" in front of
    // the object. For "```json\n{}\n```" the two passes leave "\n{}\n", and trimming gives "{}".
    remove_all(cleaned, "```json");
    remove_all(cleaned, "```");
    return std::string(strip_space(cleaned));
}

Response analisar_ia(Request& req) {
    const Json body = req.json();
    const Json paciente_id = value_or(body, "paciente_id", nullptr);
    const Json s = value_or(body, "s", "");
    const Json o = value_or(body, "o", "");
    const Json qp = value_or(body, "qp", "");
    // Checked before the try, so a missing id is answered with 400, unlike the later failures.
    if (is_empty_value(paciente_id)) return erro_reply("ID faltando", 400);
    try {
        const PatientData data = read_patient(req.db(), paciente_id);
        const std::string prompt = proposal_prompt(data, qp, s, o);
        // The shared_ptr returned by gemini_client() lives until the end of this statement, so the
        // client stays valid during the call even if another one is configured meanwhile.
        const std::string cleaned = without_code_fences(gemini_client()->generate_text(kModel, prompt));
        print_line("🤖 IA RESP: " + cleaned);
        // Text that is not valid JSON after the clean-up makes this throw, and the catch reports
        // it like a failed call.
        return json_reply(parse_json_keeping_digits(cleaned));
    } catch (const std::exception& error) {
        const std::string text = valid_utf8(error.what());
        print_line("❌ Erro IA: " + text);
        // The status stays 200, so callers must recognise a failure by the error in the body and
        // not by the status.
        return erro_reply(text, 200);
    }
}

}  // namespace tavolin::patients
