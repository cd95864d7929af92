#include "desktop/saved_files.h"

#include <stdexcept>

#include "core/system/atomic_file.h"
#include "core/text/values.h"
#include "desktop/desktop.h"
#include "desktop/live_database.h"

namespace tavolin::desktop {

namespace {

int base64_digit(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// The suggested name as the page sent it; no name when it sent none.
std::string text_of(const Json& value) {
    if (value.is_null()) return "";
    return value.is_string() ? value.get<std::string>() : text_form(value);
}

using Writer = std::function<void(const std::filesystem::path&)>;

std::string save_with_dialog(const Json& nome_arquivo, std::vector<std::string> filters,
                             const SaveDialog& dialog, const FileOpener& open,
                             const std::filesystem::path& db_path, const Writer& write,
                             const char* success) {
    const std::optional<std::filesystem::path> path =
        dialog({text_of(nome_arquivo), std::move(filters), ""});
    if (!path || path->empty()) return "Cancelado";
    try {
        refuse_live_database_file(*path, db_path);
        write(*path);
        try {
            open(*path);
        } catch (...) {
            // The file is saved; not being able to show it is not a failure of the save.
        }
        return success;
    } catch (const std::exception& e) {
        return std::string("❌ Erro ao salvar: ") + e.what();
    }
}

}  // namespace

std::string decode_base64_lenient(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size() / 4 * 3 + 2);
    std::size_t digits = 0;  // digits % 4: the place of the next digit in its group
    std::size_t pads = 0;    // "=" since the last digit, counted once a group has two digits
    unsigned buffer = 0;  // only its low `bits` bits are still to be written
    int bits = 0;
    for (char c : text) {
        if (c == '=') {
            // Enough padding to close the group ends the data; anything after it is ignored.
            if (digits % 4 >= 2 && digits % 4 + ++pads >= 4) return bytes;
            continue;
        }
        const int digit = base64_digit(c);
        if (digit < 0) continue;
        ++digits;
        pads = 0;
        buffer = (buffer << 6) | static_cast<unsigned>(digit);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes += static_cast<char>((buffer >> bits) & 0xff);
        }
    }
    if (digits % 4 == 1) {
        throw std::invalid_argument("Invalid base64-encoded string: number of data characters (" +
                                    std::to_string(digits) +
                                    ") cannot be 1 more than a multiple of 4");
    }
    if (digits % 4 != 0) throw std::invalid_argument("Incorrect padding");
    return bytes;
}

std::string windows_text(std::string_view text) {
    std::string out = "\xEF\xBB\xBF";
    out.reserve(text.size() + text.size() / 16 + 3);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
        out += text[i];
    }
    return out;
}

std::string save_pdf(const Json& nome_arquivo, const Json& dados_base64, const SaveDialog& dialog,
                     const FileOpener& open, const std::filesystem::path& db_path) {
    return save_with_dialog(
        nome_arquivo, {"Documentos PDF (*.pdf)", "Todos os arquivos (*.*)"}, dialog, open, db_path,
        [&](const std::filesystem::path& path) {
            // Decoded before the file is touched: bad data leaves any old file as it was.
            write_file_atomically(path, decode_base64_lenient(dados_base64.get<std::string>()));
        },
        "✅ Recibo salvo e aberto com sucesso!");
}

std::string save_csv(const Json& nome_arquivo, const Json& conteudo, const SaveDialog& dialog,
                     const FileOpener& open, const std::filesystem::path& db_path) {
    return save_with_dialog(
        nome_arquivo, {"Planilha CSV (*.csv)", "Todos os arquivos (*.*)"}, dialog, open, db_path,
        [&](const std::filesystem::path& path) {
            write_file_atomically(path, windows_text(conteudo.get<std::string>()));
        },
        "✅ Relatório exportado com sucesso!");
}

Json salvar_pdf(Desktop& desktop, const Json& args) {
    return save_pdf(args[0], args[1], desktop.services.save_dialog, desktop.services.open_file,
                    desktop.app().db.db_path);
}

Json salvar_arquivo(Desktop& desktop, const Json& args) {
    return save_csv(args[0], args[1], desktop.services.save_dialog, desktop.services.open_file,
                    desktop.app().db.db_path);
}

}  // namespace tavolin::desktop
