#include "core/system/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <random>
#include <system_error>

#include "core/system/unique_fd.h"

namespace tavolin {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(int error, const char* what, const fs::path& path) {
    throw std::system_error(error, std::generic_category(),
                            std::string(what) + " '" + path.string() + "'");
}

// A new file `folder`/.tavolin-<random>.tmp, created exclusively; its path goes to `path`.
// The name stays short whatever the final name is, so that a final name as long as a name
// may be still leaves room for it (and for the journal SQLite keeps beside it).
UniqueFd create_exclusive(const fs::path& folder, mode_t mode, fs::path& path) {
    std::random_device random;
    fs::path candidate;
    int error = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        candidate = folder / (".tavolin-" + std::to_string(random() % 1000000) + ".tmp");
        UniqueFd fd(::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
        if (fd.valid()) {
            path = candidate;
            return fd;
        }
        error = errno;
        if (error != EEXIST) break;
    }
    fail(error, "Não foi possível criar", candidate);
}

// The permission bits of the file at `target`; nothing when there is none.
std::optional<mode_t> existing_permissions(const fs::path& target) {
    struct stat existing {};
    if (::stat(target.c_str(), &existing) != 0) return std::nullopt;
    return existing.st_mode & 0777;
}

// A temporary file in `folder` holding `bytes`, on disk, so that a crash after it is put in
// place cannot leave an empty file. It is created with `mode`, never more open than the file
// it becomes. A failure removes it.
fs::path write_temporary(const fs::path& folder, mode_t mode, std::string_view bytes) {
    fs::path temporary;
    try {
        UniqueFd fd = create_exclusive(folder, mode, temporary);
        write_all(fd.get(), bytes, temporary.string());
        if (::fsync(fd.get()) != 0) fail(errno, "Não foi possível gravar", temporary);
    } catch (...) {
        if (!temporary.empty()) ::unlink(temporary.c_str());
        throw;
    }
    return temporary;
}

}  // namespace

fs::path create_temporary_beside(const fs::path& target, fs::perms new_file) {
    // Whoever fills the file reopens it by name, so over a read-only target it needs the
    // owner's write bit too; replace_with sets the target's exact mode before the rename.
    const std::optional<mode_t> existing = existing_permissions(target);
    const mode_t mode = existing ? *existing | S_IWUSR : static_cast<mode_t>(new_file) & 0777;
    fs::path path;
    create_exclusive(target.parent_path(), mode, path);
    return path;
}

void replace_with(const fs::path& temporary, const fs::path& target) {
    // Exactly the target's mode: bits the umask took at creation, or that writing cleared.
    struct stat existing {};
    if (::stat(target.c_str(), &existing) == 0 &&
        ::chmod(temporary.c_str(), existing.st_mode & 07777) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        fail(error, "Não foi possível gravar", target);
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        fail(error, "Não foi possível gravar", target);
    }
}

void write_file_atomically(const fs::path& target, std::string_view bytes) {
    // A new target gets the usual permissions, which the umask narrows at creation.
    replace_with(
        write_temporary(target.parent_path(), existing_permissions(target).value_or(0666), bytes),
        target);
}

fs::path create_unique_file(const fs::path& folder, const std::string& stem,
                            const std::string& extension, std::string_view content) {
    const fs::path temporary = write_temporary(folder, 0644, content);
    fs::path path = folder / (stem + extension);
    for (int n = 1;; ++n) {
        // A link, unlike a rename, never replaces a file that took the name meanwhile.
        if (::link(temporary.c_str(), path.c_str()) == 0) break;
        const int error = errno;
        if (error != EEXIST) {
            ::unlink(temporary.c_str());
            throw std::system_error(error, std::generic_category(), path.string());
        }
        path = folder / (stem + "_" + std::to_string(n) + extension);
    }
    ::unlink(temporary.c_str());
    return path;
}

}  // namespace tavolin
