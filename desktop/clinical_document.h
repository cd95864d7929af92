#pragma once
// Clinical documents (prescriptions, certificates...) composed by the page, written as PDF
// files in "documentos_medicos" under the working directory with the clinic's header, the
// signer and the date, and opened.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>

#include "core/db/database.h"
#include "core/text/date_text.h"
#include "core/text/json.h"
#include "desktop/file_opener.h"

namespace tavolin::desktop {

class Desktop;

// What the document methods reach outside themselves; the program passes the real ones.
struct DocumentPlace {
    const Database& db;
    std::function<std::chrono::system_clock::time_point()> clock;
    // The documents go to its "documentos_medicos"; a relative path (the program's is empty)
    // starts at the process's working directory.
    std::filesystem::path working_dir;
    FileOpener open;
};

// The signer: the name and the registration text ("CRM: " + crm, or empty).
using Signer = std::pair<std::string, std::string>;

// The professional `id_prof` (a whole number or its text, core/text/values.h whole_number) as
// signer: the professional's name and "CRM: " + crm when those are not empty; for an id that
// is no professional's, the account's username in title case ("recepcao.dois" gives
// "Recepcao.Dois"); otherwise "Médico Responsável" and an empty text. An id that is not a
// whole number or a failed read prints "❌ Erro ao buscar profissional: " + the error and
// keeps what was found so far. A connection that cannot be opened throws.
Signer signer_of(const Database& db, const Json& id_prof);

// The clinic header answer {"nome", "subtitulo", "cidade"} from the first settings row:
// "nome_clinica" (or "CLÍNICA MÉDICA" when null or empty), "endereco - Tel: telefone" (nulls
// as empty texts), "Cidade". Without a row, or when the read fails (with a console warning),
// the built-in header. Never throws.
Json clinic_header(const Database& db);

// "7 de Março de 2025": the day without a leading zero and the month's name.
std::string date_in_words(const CivilTime& day);

// The file name's stem before the seconds: the title with blanks, "/", "\" and ":" as "_"
// and then only letters, digits, "-" and "_" kept (at most 100 characters and 150 bytes),
// "_", and the patient name's letters, digits, blanks and "_" (the first 20 of them), "_".
// Nothing in it can leave the documents' folder. Throws std::invalid_argument when the title
// or the patient name is not a text.
std::string document_name_stem(const Json& titulo_doc, const Json& nome_paciente);

// Writes the document and opens it: {"sucesso": true, "caminho": the new file's full path}, or
// {"sucesso": false, "erro": the failure's text}. Two documents of the same name never
// replace each other: the later one gets "_1", "_2"... before ".pdf", and a file appears only
// once written whole. A title wider than the page wraps onto further centred lines; a clinic
// name that does not fit is drawn smaller, down to 10 points, and wraps only below that; what
// follows moves down. Tabs in the body are blanks up to the next multiple of four characters;
// body lines that do not fit the width wrap; lines beyond a page's room continue on new
// pages, and the signature block and the place-and-date line go on the last one. A failure to
// open the file is ignored.
Json write_clinical_document(const DocumentPlace& place, const Json& titulo_doc,
                             const Json& conteudo, const Json& nome_paciente,
                             const Json& id_medico);

// The script interface's methods.
Json gerar_documento_pdf(Desktop& desktop, const Json& args);  // titulo, conteudo, paciente, id
Json pegar_dados_clinica(Desktop& desktop, const Json& args);
Json buscar_dados_profissional_real(Desktop& desktop, const Json& args);  // id_prof
Json data_por_extenso(Desktop& desktop, const Json& args);

}  // namespace tavolin::desktop
