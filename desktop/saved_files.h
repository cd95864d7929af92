#pragma once
// Saving what the page holds (a PDF as Base64, a CSV text) where the user chooses.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/text/json.h"
#include "desktop/file_opener.h"
#include "desktop/save_dialog.h"

namespace tavolin::desktop {

class Desktop;

// Standard Base64, skipping every character outside its alphabet (line breaks, blanks).
// Throws std::invalid_argument when the rest is not a whole number of groups.
std::string decode_base64_lenient(std::string_view text);

// `text` as a Windows text file: the UTF-8 byte-order mark, then each line feed not already
// after a carriage return written as CR LF; every other byte unchanged.
std::string windows_text(std::string_view text);

// Asks where to save, writes the file whole (an existing one is replaced only once the new
// content is complete) and opens it. Answers "Cancelado", the success text, or
// "❌ Erro ao salvar: " + the failure's text; a chosen file of the live database at
// `db_path` is refused that way before anything is written.
std::string save_pdf(const Json& nome_arquivo, const Json& dados_base64, const SaveDialog& dialog,
                     const FileOpener& open, const std::filesystem::path& db_path);
std::string save_csv(const Json& nome_arquivo, const Json& conteudo, const SaveDialog& dialog,
                     const FileOpener& open, const std::filesystem::path& db_path);

// The script interface's methods (nome_arquivo, dados_base64) and (nome_arquivo, conteudo).
Json salvar_pdf(Desktop& desktop, const Json& args);
Json salvar_arquivo(Desktop& desktop, const Json& args);

}  // namespace tavolin::desktop
