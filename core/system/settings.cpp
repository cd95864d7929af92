/*
 * Gathers the installation's settings by asking, name by name, first the environment lookup it was
 * handed and then a map parsed from the settings file. The session key has a third source, a key
 * file in the same folder, written the first time it is needed, so that folder must exist by then.
 * The writer of that file sets its mode before any content goes in.
 */
#include "core/system/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include "core/system/password.h"
#include "core/system/unique_fd.h"

namespace tavolin {

namespace fs = std::filesystem;

std::optional<std::string> process_env(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (!value || !*value) return std::nullopt;
    return std::string(value);
}

std::map<std::string, std::string> read_settings_file(const fs::path& data_dir) {
    std::map<std::string, std::string> values;
    std::ifstream in(data_dir / "tavolin.conf");
    std::string line;
    while (std::getline(in, line)) {
        // Lets a file saved with CRLF line ends read like one with plain line feeds; the carriage
        // return would otherwise end up in the value.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string name = line.substr(0, eq);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
        // Splits at the first '=' only and keeps the rest untouched, blanks included: "A =b=c"
        // gives the name "A" and the value "b=c". A later line with the same name wins.
        values[name] = line.substr(eq + 1);
    }
    return values;
}

void write_private_file(const fs::path& path, const std::string& content) {
    const UniqueFd fd(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, S_IRUSR | S_IWUSR));
    if (!fd.valid()) throw std::system_error(errno, std::generic_category(), path.string());
    // An existing file keeps its mode on open: make it owner-only as well.
    ::fchmod(fd.get(), S_IRUSR | S_IWUSR);
    write_all(fd.get(), content, path.string());
}

namespace {

std::string generated_session_key(const fs::path& data_dir) {
    const fs::path key_file = data_dir / "session.key";
    std::ifstream in(key_file, std::ios::binary);
    std::stringstream existing;
    existing << in.rdbuf();
    // A missing file reads as empty and, like any key under 32 bytes, is replaced; a longer key is
    // used whole.
    if (existing.str().size() >= 32) return existing.str();
    std::string key = random_bytes(32);
    write_private_file(key_file, key);
    return key;
}

}  // namespace

InstallSettings load_settings(const fs::path& data_dir, const EnvLookup& env) {
    const auto file = read_settings_file(data_dir);
    auto value = [&](const std::string& name) -> std::optional<std::string> {
        if (auto v = env(name)) return v;
        if (auto it = file.find(name); it != file.end() && !it->second.empty()) return it->second;
        return std::nullopt;
    };
    InstallSettings settings;
    settings.session_key = value("TAVOLIN_SESSION_KEY").value_or(std::string());
    // Checks the text itself, so an empty string from a custom lookup also leads to the key file.
    if (settings.session_key.empty()) settings.session_key = generated_session_key(data_dir);
    settings.admin_password = value("TAVOLIN_ADMIN_PASSWORD");
    settings.speech_url = value("TAVOLIN_SPEECH_URL").value_or("");
    settings.speech_key = value("TAVOLIN_SPEECH_KEY").value_or("");
    settings.gemini_url = value("TAVOLIN_GEMINI_URL").value_or("");
    settings.gemini_key = value("TAVOLIN_GEMINI_KEY").value_or("");
    settings.video_url = value("TAVOLIN_VIDEO_URL").value_or("");
    settings.video_key = value("TAVOLIN_VIDEO_KEY").value_or("");
    return settings;
}

}  // namespace tavolin
