/*
 * Creates files under temporary names beside their target and renames them into place.
 * write_file_atomically runs the whole chain: exclusive creation, write, fsync, rename. Using the
 * target's own folder matters because rename() does not work across file systems.
 */
#include "core/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <system_error>

#include "core/unique_fd.h"

namespace tavolin {

namespace fs = std::filesystem;

namespace {

UniqueFd create_exclusive(const fs::path& target, fs::path& path) {
    std::random_device random;
    fs::path candidate;
    int error = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        // For the target "a.db" and the number 42 the name is ".a.db.42.tmp".
        candidate = target.parent_path() / ("." + target.filename().string() + "." +
                                            std::to_string(random() % 1000000) + ".tmp");
        UniqueFd fd(::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (fd.valid()) {
            // Set only on success, so an empty path tells write_file_atomically that there is
            // nothing to unlink.
            path = candidate;
            return fd;
        }
        error = errno;
        // Only a taken name is worth another number; other errors end the loop and are thrown.
        if (error != EEXIST) break;
    }
    throw std::system_error(error, std::generic_category(),
                            "Não foi possível criar '" + candidate.string() + "'");
}

}  // namespace

fs::path create_temporary_beside(const fs::path& target) {
    fs::path path;
    create_exclusive(target, path);
    return path;
}

void replace_with(const fs::path& temporary, const fs::path& target) {
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        // Copied first, because unlink() may overwrite errno.
        const int error = errno;
        ::unlink(temporary.c_str());
        throw std::system_error(error, std::generic_category(),
                                "Não foi possível gravar '" + target.string() + "'");
    }
}

void write_file_atomically(const fs::path& target, std::string_view bytes) {
    fs::path temporary;
    try {
        UniqueFd fd = create_exclusive(target, temporary);
        write_all(fd.get(), bytes, temporary.string());
        // On disk before the rename, so a crash right after cannot leave an empty target.
        if (::fsync(fd.get()) != 0) {
            const int error = errno;
            throw std::system_error(error, std::generic_category(),
                                    "Não foi possível gravar '" + temporary.string() + "'");
        }
        fd.reset();
    } catch (...) {
        if (!temporary.empty()) ::unlink(temporary.c_str());
        throw;
    }
    // Outside the try block, since replace_with removes the temporary file itself when it fails.
    replace_with(temporary, target);
}

}  // namespace tavolin
