#pragma once
// Installation settings: secrets and outside-service addresses, never constants in the code.
//
// Each value is read from its environment variable, else from the settings file
// DATA_DIR/tavolin.conf (lines "NAME=value"; "#" starts a comment line). Values are never
// printed, logged or answered.

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace tavolin {

struct InstallSettings {
    std::string session_key;                    // TAVOLIN_SESSION_KEY, or the generated key file
    std::optional<std::string> admin_password;  // TAVOLIN_ADMIN_PASSWORD
    std::string speech_url;                     // TAVOLIN_SPEECH_URL
    std::string speech_key;                     // TAVOLIN_SPEECH_KEY
    std::string gemini_url;                     // TAVOLIN_GEMINI_URL
    std::string gemini_key;                     // TAVOLIN_GEMINI_KEY
    std::string video_url;                      // TAVOLIN_VIDEO_URL
    std::string video_key;                      // TAVOLIN_VIDEO_KEY
};

using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;

// The process environment (an empty variable counts as unset).
std::optional<std::string> process_env(const std::string& name);

// Reads the settings file of `data_dir`; a missing file gives no values.
std::map<std::string, std::string> read_settings_file(const std::filesystem::path& data_dir);

// Loads every setting. When no session key is configured, 32 random bytes are made at the
// first start and kept in DATA_DIR/session.key (owner-only), so sessions survive restarts.
InstallSettings load_settings(const std::filesystem::path& data_dir,
                              const EnvLookup& env = process_env);

// Writes `content` to `path`, created with owner-only permissions (0600). Throws on error.
void write_private_file(const std::filesystem::path& path, const std::string& content);

}  // namespace tavolin
