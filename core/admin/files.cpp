/*
 * Answers requests with files from disk and stores uploads. The serving handlers pass a folder and
 * a requested name to send_from_directory, which lets safe_join check the name and send_file build
 * the reply, including the 304 for a copy the client already has. FileAnswer carries what differs
 * between routes, such as a download name. Uploads go the other way: the server makes the stem of
 * the stored name, takes the extension from the sent name and replies with the URL under which
 * uploaded_file finds the result.
 */
#include "core/admin/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <system_error>

#include "core/system/atomic_file.h"
#include "core/system/unique_fd.h"
#include "core/text/local_time.h"
#include "core/text/text.h"

namespace tavolin {

namespace fs = std::filesystem;

namespace {

// Reads the one fixed GMT form of an HTTP date. Another form gives nothing, which send_file treats
// as no condition. timegm reads the fields as UTC; mktime would shift them by the local time zone.
std::optional<std::time_t> parse_http_date(const std::string& text) {
    std::tm tm{};
    const char* end = strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
    if (!end) return std::nullopt;
    return timegm(&tm);
}

// The names the system makes (digits, letters, "_", "-", ".") go bare, as browsers and the
// pages expect; anything else is quoted.
std::string attachment_header(const std::string& name) {
    // The lambda takes unsigned char because std::isalnum is undefined for negative values, which
    // the bytes of a UTF-8 name can be where char is signed.
    const bool plain = !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '_' || c == '-' || c == '.';
    });
    if (plain) return "attachment; filename=" + name;
    std::string quoted;
    for (char c : name) {
        // Inside the quoted form a quote or backslash needs a backslash before it, or the name
        // would end early.
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return "attachment; filename=\"" + quoted + "\"";
}

// Uploaded files of these types open in the browser; others download. SVG can carry
// scripts that would run with the site's cookies.
bool inline_type(const std::string& type) {
    return (type.starts_with("image/") && type != "image/svg+xml") || type == "application/pdf";
}

}  // namespace

std::string content_type_for(const fs::path& name) {
    static const std::map<std::string, std::string> types = {
        {".html", "text/html; charset=utf-8"},
        {".htm", "text/html; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".json", "application/json"},
        {".txt", "text/plain; charset=utf-8"},
        {".csv", "text/csv; charset=utf-8"},
        {".xml", "application/xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".svg", "image/svg+xml"},
        {".ico", "image/vnd.microsoft.icon"},
        {".bmp", "image/bmp"},
        {".pdf", "application/pdf"},
        {".woff", "font/woff"},
        {".woff2", "font/woff2"},
        {".ttf", "font/ttf"},
        {".mp3", "audio/mpeg"},
        {".wav", "audio/x-wav"},
        {".webm", "video/webm"},
        {".ogg", "audio/ogg"},
        {".mp4", "video/mp4"},
        {".zip", "application/zip"},
        {".db", "application/octet-stream"},
        {".doc", "application/msword"},
        {".docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {".xls", "application/vnd.ms-excel"},
        {".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    };
    // Lower-casing lets "FOTO.JPG" find ".jpg". A name that is just ".html" has no extension for
    // std::filesystem and falls to the default type.
    auto it = types.find(ascii_lower(name.extension().string()));
    return it == types.end() ? "application/octet-stream" : it->second;
}

std::optional<fs::path> safe_join(const fs::path& folder, std::string_view name) {
    // Judges the text alone and does not look at the disk: "a.png" passes, while "a/b.png",
    // "..\\a" and "" are refused. Refusing both separators is what keeps the joined path directly
    // inside `folder`.
    if (name.empty() || name == "." || name == ".." || name.front() == '/' ||
        name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos ||
        name.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    return folder / fs::path(std::string(name));
}

Response send_file(const Request& req, const fs::path& file, const FileAnswer& options) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + file.filename().string());
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) throw std::runtime_error("cannot read file");
    // Changes when the modification time or the size does: 120 bytes modified at second 1000 plus
    // 5 ns give "1000-5-120", quotes included.
    const std::string etag = "\"" + std::to_string(st.st_mtim.tv_sec) + "-" +
                             std::to_string(st.st_mtim.tv_nsec) + "-" + std::to_string(st.st_size) +
                             "\"";
    Response res;
    res.content_type = options.content_type.value_or(content_type_for(file.filename()));
    res.set_header("Last-Modified", http_date(st.st_mtim.tv_sec));
    res.set_header("ETag", etag);
    res.set_header("Accept-Ranges", "bytes");
    if (options.nosniff) res.set_header("X-Content-Type-Options", "nosniff");
    if (options.download_name) {
        res.set_header("Content-Disposition", attachment_header(*options.download_name));
    }

    const std::string if_none_match = req.header("If-None-Match");
    const std::string if_modified_since = req.header("If-Modified-Since");
    bool not_modified = false;
    // If-None-Match wins when both headers are sent, as HTTP requires; the date is looked at only
    // without it. Searching for the tag as a substring also accepts a list of tags and the weak
    // form W/"...".
    if (!if_none_match.empty()) {
        not_modified = if_none_match == "*" || if_none_match.find(etag) != std::string::npos;
    } else if (!if_modified_since.empty()) {
        auto since = parse_http_date(if_modified_since);
        // The header has whole seconds, so the nanoseconds of the file time are left out of the
        // comparison. A file as old as the date counts as unchanged.
        not_modified = since && st.st_mtim.tv_sec <= *since;
    }
    // The headers are set by now, so the 304 carries the same ETag and Last-Modified as a full
    // answer, with an empty body.
    if (not_modified) {
        res.status = 304;
        return res;
    }
    std::ostringstream bytes;
    // An empty file sets the fail bit of `bytes` here, as no character is inserted; str() still
    // gives the empty body.
    bytes << in.rdbuf();
    res.body = bytes.str();
    return res;
}

Response send_from_directory(const Request& req, const fs::path& folder, std::string_view name,
                             const FileAnswer& options) {
    auto path = safe_join(folder, name);
    std::error_code error;
    // The error_code overload reports a failed lookup as false, so a missing file or a folder ends
    // as 404 instead of an exception. A file that exists but cannot be opened still makes
    // send_file throw.
    if (!path || !fs::is_regular_file(*path, error)) return error_page(404);
    return send_file(req, *path, options);
}

std::string upload_extension(std::string_view sent_name) {
    std::string_view last = sent_name;
    // Both separators count, whatever system the name came from: "C:\\docs\\a.tar.gz" is cut to
    // "a.tar.gz", whose extension is ".gz".
    if (auto slash = last.find_last_of("/\\"); slash != std::string_view::npos) {
        last.remove_prefix(slash + 1);
    }
    const std::size_t first_non_dot = last.find_first_not_of('.');
    const std::size_t dot = last.rfind('.');
    // The three tests cover a component that is empty or all dots, one without a dot ("foto"), and
    // one whose last dot is a leading one: for ".config" the dot is at 0 and the first other
    // character at 1.
    if (first_non_dot == std::string_view::npos || dot == std::string_view::npos ||
        dot < first_non_dot) {
        return "";
    }
    return std::string(last.substr(dot));
}

std::string upload_stem(std::chrono::system_clock::time_point now) {
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    return local_time_text("%Y%m%d%H%M%S", t) + "_" + std::to_string(static_cast<long long>(t));
}

std::string upload_name(std::string_view sent_name, std::chrono::system_clock::time_point now) {
    return upload_stem(now) + upload_extension(sent_name);
}

Response index(Request& req) {
    try {
        Response res = send_from_directory(req, req.app().folders.base_dir, "sistema.html");
        // Whatever is not a 404 goes out as it is, a 304 included. A missing page and an exception
        // both fall through to the message below.
        if (res.status != 404) return res;
    } catch (const std::exception&) {
    }
    return html_reply("Erro ao carregar sistema.html");
}

Response static_file(Request& req) {
    return send_from_directory(req, req.app().folders.base_dir, req.text_param("filename"));
}

Response uploaded_file(Request& req) {
    const std::string& name = req.text_param("filename");
    FileAnswer options;
    options.nosniff = true;
    // The type is found by the same function send_file uses, so this decision and the Content-Type
    // sent agree. A ".pdf" opens in the browser, while ".html", ".svg" and unknown extensions are
    // sent as attachments.
    if (!inline_type(content_type_for(name))) options.download_name = name;
    return send_from_directory(req, req.app().folders.upload_folder, name, options);
}

Response upload_arquivo(Request& req) {
    const FormPart* part = req.file("file");
    if (!part) return erro_reply("Nenhum arquivo enviado", 400);
    // A file field submitted without a chosen file can arrive with an empty name; it gets its own
    // message, apart from the missing field above.
    if (!part->filename || part->filename->empty()) return erro_reply("Nome vazio", 400);

    // Two uploads in the same second get the same name: the later one takes a suffix.
    const std::string stored = create_unique_file(req.app().folders.upload_folder,
                                                  upload_stem(std::chrono::system_clock::now()),
                                                  upload_extension(*part->filename), part->content)
                                   .filename()
                                   .string();
    // The reply gives the name actually stored, suffix included, since the client cannot work it
    // out from the name it sent. The prefix must stay equal to the path of the uploads route.
    return json_reply(Json{{"msg", "Sucesso"}, {"arquivo", stored}, {"url", "/uploads/" + stored}});
}

}  // namespace tavolin
