#pragma once
// File answers and the page, static-file and upload routes.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/http/http.h"

namespace tavolin {

// The content type for a file name's extension ("application/octet-stream" when unknown).
std::string content_type_for(const std::filesystem::path& name);

// `folder`/`name` when `name` is one safe path segment (not absolute, not "..", no
// backslash or NUL, non-empty); otherwise nothing.
std::optional<std::filesystem::path> safe_join(const std::filesystem::path& folder,
                                               std::string_view name);

struct FileAnswer {
    std::optional<std::string> download_name;  // sent as an attachment under this name
    std::optional<std::string> content_type;   // instead of the one of the extension
    bool nosniff = false;
};

// The bytes of `file` with its content type, Last-Modified and ETag; 304 for a matching
// conditional request; byte ranges are served by the frame. Throws std::runtime_error
// when the file cannot be read.
Response send_file(const Request& req, const std::filesystem::path& file,
                   const FileAnswer& options = {});

// send_file of `name` inside `folder`, or the 404 page for an unsafe name or a missing file.
Response send_from_directory(const Request& req, const std::filesystem::path& folder,
                             std::string_view name, const FileAnswer& options = {});

// The upload name: upload_stem(now) + upload_extension(sent_name).
std::string upload_name(std::string_view sent_name, std::chrono::system_clock::time_point now);
// Local "%Y%m%d%H%M%S", "_" and the Unix seconds of `now`.
std::string upload_stem(std::chrono::system_clock::time_point now);
// The sent name's extension: from the last dot of its last path component to its end, dot
// included; empty when that component has no dot other than leading dots (".config").
std::string upload_extension(std::string_view sent_name);

Response index(Request& req);           // GET /
Response static_file(Request& req);     // GET /static/<filename>
Response uploaded_file(Request& req);   // GET /uploads/<filename>
Response upload_arquivo(Request& req);  // POST /api/upload

}  // namespace tavolin
