/*
 * Helps an administrator whose system runs on an empty database while the data sits in another
 * file. debug_db lists the files of find_databases with their row counts and, when the active one
 * shows no data, offers a form that posts the fullest other file to fix_db. fix_db searches the
 * list again for that file, keeps a copy of the active contents, and then copies the chosen file
 * over them. The two requests share no state but the `source` field, so files may appear or vanish
 * in between.
 */
#include "core/admin/maintenance.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <system_error>

#include "core/admin/backup.h"
#include "core/db/entry_ids.h"
#include "core/system/unique_fd.h"
#include "core/text/html.h"

namespace tavolin {

namespace fs = std::filesystem;

namespace {

constexpr int kListedFileTimeoutMs = 5000;

// A file as the system knows it, whatever path names it (links, "." or ".." included).
struct FileId {
    // The pair identifies a file; an inode number alone can repeat on another device.
    dev_t device;
    ino_t inode;
    bool operator==(const FileId&) const = default;
};

std::optional<FileId> file_id(const fs::path& path) {
    // stat follows links, so a link and its target give equal ids. An empty path or a failed stat
    // gives nothing.
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileId{st.st_dev, st.st_ino};
}

bool is_database_name(const std::string& name) {
    // More than three characters means at least one before the suffix: "a.db" passes, ".db" does
    // not. The test is case-sensitive, so "A.DB" is left out.
    return name.size() > 3 && name.front() != '.' && name.ends_with(".db");
}

void append_databases(const fs::path& folder, std::vector<fs::path>& found) {
    std::error_code error;
    fs::directory_iterator it(folder, error);
    // A folder that cannot be opened leaves `error` set and the loop does not start; an error
    // while stepping ends it and keeps what was found so far.
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (is_database_name(name)) found.push_back(folder / name);
    }
}

struct Counts {
    std::int64_t pacientes = 0;
    std::int64_t agendamentos = 0;
    // Patients and appointments weigh the same here. The sum serves to tell empty from filled and
    // to rank files.
    [[nodiscard]] std::int64_t total() const { return pacientes + agendamentos; }
};

std::int64_t count_rows(Connection& conn, const char* sql) {
    // at() throws on a missing row or column, so an unexpected result reaches the caller's catch
    // instead of being read out of bounds.
    return conn.execute_values(sql).at(0).at(0).get<std::int64_t>();
}

Counts read_counts(Connection& conn) {
    Counts counts;
    counts.pacientes = count_rows(conn, "SELECT COUNT(*) FROM pacientes");
    counts.agendamentos = count_rows(conn, "SELECT COUNT(*) FROM agendamentos");
    return counts;
}

std::string kilobytes(off_t size) {
    char text[64];
    // Two decimals in units of 1024 bytes: 1536 bytes give "1.50".
    std::snprintf(text, sizeof text, "%.2f", static_cast<double>(size) / 1024.0);
    return text;
}

std::string esc(const fs::path& path) { return html_escape(path.string()); }

// The first field of that name counts. A missing one gives "", which file_id turns into nothing,
// so fix_db answers that the source was not found.
std::string source_field(const Form& form) {
    for (const FormPart& field : form.fields) {
        if (field.name == "source") return field.content;
    }
    return "";
}

// The listed file that `source` names, compared by identity.
std::optional<fs::path> listed_file(const Folders& folders, const std::string& source) {
    // The posted text is used just to obtain an identity. The path returned is the one
    // find_databases gave, so a file outside its folders is refused even if it exists and is a
    // database.
    const auto wanted = file_id(source);
    if (!wanted) return std::nullopt;
    for (const fs::path& path : find_databases(folders)) {
        if (file_id(path) == wanted) return path;
    }
    return std::nullopt;
}

// Keeps the active database's committed contents in db_path + ".backup_vazio", written
// aside first and renamed over the previous copy only once complete.
void keep_previous_contents(const Database& db) {
    // With no active file there is nothing to keep, and the repair goes on.
    if (!fs::exists(db.db_path)) return;
    const std::string target = db.db_path.string() + ".backup_vazio";
    // The temporary file lies beside the target, on the same file system, so the rename replaces
    // the old copy in one step. mkstemp writes the final name into this string, which is why it is
    // not const.
    std::string temp = target + ".XXXXXX";
    if (!UniqueFd(::mkstemp(temp.data())).valid()) {
        throw std::system_error(errno, std::generic_category(), target);
    }
    try {
        Connection from = db.conectar(true);
        Connection into(temp, false, 60000);
        copy_database(from, into);
        // Closed before the rename, so the copy is finished and no connection holds the file when
        // it takes its final name.
        into.close();
        fs::rename(temp, target);
    } catch (...) {
        std::error_code ignored;
        fs::remove(temp, ignored);
        // Passed on so that fix_db stops before replacing anything: without a kept copy the active
        // contents must not be overwritten.
        throw;
    }
}

// Copies `source` over the database; ids of the money tables given before stay given.
void replace_contents(const Database& db, const fs::path& source) {
    // The caller holds DB_WRITE_LOCK and has already kept the previous contents.
    Connection from = open_read_only(source, kListedFileTimeoutMs);
    Connection into = db.conectar(false);
    // Read before the copy, which overwrites the record of ids given. Written back afterwards, it
    // keeps an id handed out by the old contents from being given again.
    const std::int64_t ids_given = entry_ids_given(into);
    // Ends any transaction on `into` before copy_database replaces its contents.
    into.commit();
    copy_database(from, into);
    keep_entry_ids_given(into, ids_given);
    into.commit();
}

Response copy_error_page(const std::string& error) {
    return html_reply("<h1>❌ Erro ao copiar banco:</h1><pre>" + html_escape(error) + "</pre>");
}

std::string success_page(const std::string& source, const fs::path& destination) {
    return "<!DOCTYPE html><html><head><meta charset='UTF-8'></head>"
           "<body style='font-family:sans-serif;padding:40px;text-align:center'>"
           "<h1 style='color:green'>✅ BANCO CORRIGIDO COM SUCESSO!</h1>"
           "<p>O banco com dados foi copiado para o local correto.</p>"
           "<p><b>Origem:</b> " +
           html_escape(source) + "</p><p><b>Destino:</b> " + esc(destination) +
           "</p><hr><h2>⚠️ PRÓXIMO PASSO IMPORTANTE:</h2>"
           "<p style='color:red;font-weight:bold;font-size:1.2rem'>FECHE TUDO e REABRA o "
           "sistema!</p><br>"
           "<button onclick='window.close()' style='background:#10b981;color:white;padding:15px "
           "30px;border:none;border-radius:8px;font-size:1.1rem;cursor:pointer'>Fechar esta "
           "janela</button></body></html>";
}

}  // namespace

// Duplicates are left in, and the callers cope: listed_file takes the first match, and debug_db
// changes its candidate only for a strictly larger total.
std::vector<fs::path> find_databases(const Folders& folders) {
    std::vector<fs::path> found;
    append_databases(folders.base_dir, found);
    std::error_code error;
    const fs::path working = fs::current_path(error);
    if (!error) append_databases(working, found);
    // APPDATA is read on every call; the home-folder data folder used without it is skipped.
    if (const char* appdata = std::getenv("APPDATA"); appdata && *appdata) {
        append_databases(make_folders(appdata, fs::path(), folders.base_dir).data_dir, found);
    }
    return found;
}

Response debug_db(Request& req) {
    if (auto refused = refuse_non_admin(req)) return *refused;
    const AppContext& app = req.app();
    const fs::path& active = app.db.db_path;

    std::string page = "<h1>🔍 Diagnóstico de Banco de Dados</h1>";
    page += "<p><b>Pasta Base (BASE_DIR):</b> " + esc(app.folders.base_dir) + "</p>";
    page += "<p><b>Pasta de Dados Atual (DATA_DIR):</b> " + esc(app.folders.data_dir) + "</p>";
    page += "<p style='color:green;font-size:1.2rem'><b>✅ Banco ATIVO agora:</b> " + esc(active) +
            "</p>";

    // Stays false when the active database cannot be read, so the page can offer a repair for an
    // unreadable database as well as for an empty one.
    bool active_has_data = false;
    try {
        Connection conn = app.db.conectar(true);
        const Counts counts = read_counts(conn);
        active_has_data = counts.total() > 0;
        page += "<p><b>📊 Dados no banco ativo:</b></p><ul><li>Pacientes: " +
                std::to_string(counts.pacientes) +
                "</li><li>Agendamentos: " + std::to_string(counts.agendamentos) + "</li></ul>";
    } catch (const std::exception& error) {
        page += "<p style='color:red'><b>❌ Erro ao ler banco:</b> " + html_escape(error.what()) +
                "</p>";
    }

    page += "<hr><h3>📂 Arquivos .db encontrados:</h3><ul>";
    const std::vector<fs::path> found = find_databases(app.folders);
    if (found.empty()) page += "<li><i>Nenhum banco encontrado</i></li>";
    std::optional<fs::path> banco_com_dados;
    std::int64_t largest = 0;
    for (const fs::path& path : found) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
            const std::system_error error(errno, std::generic_category(), path.string());
            page += "<li>📂 <b>" + esc(path) + "</b> - Erro: " + html_escape(error.what()) + "</li>";
            continue;
        }
        // The page names the active database by its path text only; links and other
        // spellings of it are listed as files of their own.
        const bool in_use = path.string() == active.string();
        const std::string entry = "<li>📂 <b>" + esc(path) + "</b> - " + kilobytes(st.st_size) +
                                  " KB " + (in_use ? " ✅ <b>(ESTE ESTÁ SENDO USADO)</b>" : "");
        // Stays empty when the file cannot be opened or lacks one of the two tables. The entry is
        // then listed with its size alone and is not a candidate for the repair.
        std::optional<Counts> counts;
        try {
            Connection conn = open_read_only(path, kListedFileTimeoutMs);
            counts = read_counts(conn);
        } catch (const std::exception&) {
        }
        if (!counts) {
            page += entry + "</li>";
            continue;
        }
        // Starting from 0, the strict comparison passes over files without rows and keeps the
        // first of equals: totals of 5, 8 and 8 choose the second file.
        if (counts->total() > largest && !in_use) {
            banco_com_dados = path;
            largest = counts->total();
        }
        page += entry + "<br>&nbsp;&nbsp;&nbsp;→ " + std::to_string(counts->pacientes) +
                " pacientes, " + std::to_string(counts->agendamentos) + " agendamentos</li>";
    }
    page += "</ul>";

    // With an empty active database and no candidate, neither branch adds a verdict; the page just
    // shows the list and the hint.
    if (active_has_data) {
        page += "<hr><p style='color:green'>✅ Tudo certo! O banco ativo tem dados.</p>";
    } else if (banco_com_dados) {
        page +=
            "<hr><div style='background:#fee;padding:20px;border-radius:8px;border:2px solid "
            "#f00'><h2>⚠️ PROBLEMA DETECTADO!</h2><p>O sistema está usando um banco VAZIO, "
            "mas "
            "existe outro com dados em:</p><p "
            "style='font-family:monospace;background:#fff;padding:10px'>" +
            esc(*banco_com_dados) +
            "</p><form method='POST' action='/debug/fix-db' style='margin-top:20px'><input "
            "type='hidden' name='source' value='" +
            esc(*banco_com_dados) +
            "'><button type='submit' "
            "style='background:#f00;color:#fff;padding:15px "
            "30px;border:none;border-radius:8px;font-size:1.2rem;cursor:pointer;font-weight:"
            "bold'>🔧 CORRIGIR AGORA (Copiar dados)</button></form></div>";
    }
    page +=
        "<hr><p><b>💡 Dica:</b> Se você ver DOIS bancos com dados diferentes, o sistema está "
        "dividido!</p>";
    return html_reply(std::move(page));
}

Response fix_db(Request& req) {
    if (auto refused = refuse_non_admin(req)) return *refused;
    const std::string source = source_field(req.form());
    const auto listed = listed_file(req.app().folders, source);
    if (!listed) return html_reply("<h1>❌ Erro: Banco de origem não encontrado!</h1>");

    const Database& db = req.db();
    // Compared by identity, so a link to the active database is refused too, though debug_db lists
    // it as a separate file. When the active file does not exist there is no id to compare and the
    // copy goes ahead.
    const auto active_id = file_id(db.db_path);
    if (active_id && active_id == file_id(*listed)) {
        return copy_error_page("'" + source + "' e '" + db.db_path.string() +
                               "' são o mesmo arquivo");
    }
    try {
        std::lock_guard lock(DB_WRITE_LOCK);
        // Must come before the replacement. If it throws, the active contents are untouched; if
        // the replacement throws later, the earlier contents are already in the kept copy.
        keep_previous_contents(db);
        // The sessions ended so far stay ended, whatever the copied file holds.
        req.app().ended_sessions->keep_through_replacement(db,
                                                           [&] { replace_contents(db, *listed); });
    } catch (const std::exception& error) {
        return copy_error_page(error.what());
    }
    // The lock ended with the try block. A failed repair has returned by now, so the cache is
    // rebuilt just for replaced contents; calling an empty std::function would throw, hence the
    // test.
    if (req.app().rebuild_waiting_room) req.app().rebuild_waiting_room();
    return html_reply(success_page(source, db.db_path));
}

}  // namespace tavolin
