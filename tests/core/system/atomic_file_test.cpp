/*
 * Checks the saving helpers against a real folder: replacing a file, making a temporary file
 * beside a target and moving it into place, and creating a file under a free name. The fixture
 * gives each test an empty folder and a umask of 022, and the expected modes are worked out from
 * that mask. Tests prepare files with write_with_mode, call the helper, then compare content,
 * permission bits and the sorted folder listing. The listing matters as much as the content,
 * because it shows that no temporary file stayed behind.
 */
#include "core/system/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "tests/support/file_size_limit.h"
#include "tests/support/folder_watch.h"
#include "tests/support/sandbox.h"

namespace tavolin {
namespace {

namespace fs = std::filesystem;

using testing::read_file;

class AtomicFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Clears what an earlier run with the same process id may have left, since the tests
        // compare the complete folder listing.
        fs::remove_all(folder);
        fs::create_directories(folder);
        // The umask belongs to the whole process, so the old one is kept here and put back in
        // TearDown.
        saved_umask = ::umask(022);
    }
    void TearDown() override {
        ::umask(saved_umask);
        fs::remove_all(folder);
    }

    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) {
            names.push_back(entry.path().filename().string());
        }
        // directory_iterator gives entries in no particular order; sorting lets tests compare with
        // a fixed list.
        std::sort(names.begin(), names.end());
        return names;
    }

    // Not void, so it can't use ASSERT. When stat fails the test is marked as failed and the
    // zeroed struct yields mode 0.
    static mode_t mode_of(const fs::path& path) {
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
        // Drops the file type bits and keeps the permissions together with setuid, setgid and
        // sticky.
        return st.st_mode & 07777;
    }

    static void write_with_mode(const fs::path& path, const std::string& bytes, mode_t mode) {
        { std::ofstream(path, std::ios::binary) << bytes; }
        // The stream above is closed by its own block, so the bytes are written before the mode
        // changes. chmod ignores the umask, which is how a file gets exactly 0666 here under 022.
        // A failed ASSERT leaves this helper but not the calling test.
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    }

    // The process id keeps test processes that run at the same time out of each other's folder.
    fs::path folder =
        fs::temp_directory_path() / ("atomic_file_test_" + std::to_string(::getpid()));
    mode_t saved_umask = 0;
};

TEST_F(AtomicFileTest, ReplacingKeepsTheTargetsPermissions) {
    const fs::path target = folder / "pacientes.csv";
    // 0444 has to stay last: a further round would reopen the target for writing, which an
    // ordinary owner may not do on a read-only file.
    for (mode_t mode : {0600, 0640, 0604, 0751, 0444}) {
        write_with_mode(target, "antigo", mode);
        write_file_atomically(target, "novo");
        EXPECT_EQ(read_file(target), "novo");
        EXPECT_EQ(mode_of(target), mode) << std::oct << mode;
    }
    // The copy of a database is put in place the same way; its temporary file has the
    // target's permissions from the start (and the owner may write it, to fill it), or those
    // asked for a new file.
    struct Case {
        const char* name;
        std::optional<mode_t> existing;
        fs::perms new_file;
        // For an existing target this is its mode plus owner write, less the umask: 0444 | 0200 =
        // 0644, and 0666 less 022 = 0644. For a new one it is new_file less the umask: 0777 gives
        // 0755.
        mode_t temporary;  // the umask takes 022 at creation
        // Differs from the temporary mode when the umask or the added owner write changed it, so
        // replace_with has to set the final mode: 0644 goes back to 0666 in one row and to 0444 in
        // another.
        mode_t expected;
    } cases[] = {
        {"over 0600", 0600, fs::perms::all, 0600, 0600},
        {"over 0640", 0640, fs::perms::owner_read | fs::perms::owner_write, 0640, 0640},
        {"over 0666", 0666, fs::perms::owner_read | fs::perms::owner_write, 0644, 0666},
        {"over 0444", 0444, fs::perms::owner_read | fs::perms::owner_write, 0644, 0444},
        {"over 0400", 0400, fs::perms::owner_read | fs::perms::owner_write, 0600, 0400},
        {"over 0040", 0040, fs::perms::owner_read | fs::perms::owner_write, 0240, 0040},
        {"new, 0600", std::nullopt, fs::perms::owner_read | fs::perms::owner_write, 0600, 0600},
        {"new, all less the umask", std::nullopt, fs::perms::all, 0755, 0755},
    };
    for (const Case& c : cases) {
        const fs::path copy = folder / "copia.db";
        fs::remove(copy);
        // With a target present its mode decides and new_file has no effect: "over 0600" passes
        // perms::all and still expects 0600.
        if (c.existing) write_with_mode(copy, "antigo", *c.existing);
        const fs::path temporary = create_temporary_beside(copy, c.new_file);
        EXPECT_EQ(mode_of(temporary), c.temporary) << c.name << std::oct << ": " << c.temporary;
        replace_with(temporary, copy);
        EXPECT_EQ(mode_of(copy), c.expected) << c.name;
        fs::remove(copy);
    }

    // A new target takes the usual permissions.
    write_file_atomically(folder / "novo.csv", "x");
    EXPECT_EQ(mode_of(folder / "novo.csv"), 0644u);
    EXPECT_EQ(files(), (std::vector<std::string>{"novo.csv", "pacientes.csv"}));
}

// Another account of the computer must never read a private file through its replacement
// while that is being written.
TEST_F(AtomicFileTest, ASaveOverAPrivateFileIsNeverOpenToOthers) {
    const fs::path target = folder / "pacientes.csv";
    write_with_mode(target, "antigo", 0600);
    // 64 MiB, so that the write lasts long enough for the watch to see the temporary file.
    const std::string content(64 << 20, 'p');
    std::map<std::string, mode_t> seen;
    {
        testing::FolderWatch watch(folder);
        write_file_atomically(target, content);
        seen = watch.stop();
    }
    EXPECT_EQ(fs::file_size(target), content.size());
    EXPECT_EQ(mode_of(target), 0600u);
    // Two names are the target and one temporary file. Without this check the loop below could
    // pass after looking at the target alone.
    ASSERT_EQ(seen.size(), 2u) << "the temporary file was not seen";
    for (const auto& [name, mode] : seen) {
        EXPECT_EQ(mode, 0600u) << name << std::oct << ": " << mode;
    }
}

TEST_F(AtomicFileTest, NamesAsLongAsANameMayBeSave) {
    for (std::size_t length : {250, 255}) {
        // The four characters of ".csv" bring the name to exactly 250 or 255 bytes. 255 is the
        // usual limit for one name on Linux file systems, so a temporary name made by adding a
        // suffix to the target's would not fit.
        const fs::path target = folder / (std::string(length - 4, 'r') + ".csv");
        write_file_atomically(target, "novo");  // new
        write_with_mode(target, "antigo", 0640);
        write_file_atomically(target, "novo");  // over an existing file
        EXPECT_EQ(read_file(target), "novo") << length;
        EXPECT_EQ(mode_of(target), 0640u) << length;
        // The temporary file is moved while still empty, so the target ends up empty too; from
        // here on just the listing is checked.
        replace_with(create_temporary_beside(target, fs::perms::owner_read), target);
        EXPECT_EQ(files(), std::vector<std::string>{target.filename().string()}) << length;
        fs::remove(target);
    }
}

TEST_F(AtomicFileTest, UniqueFilesAppearWholeUnderANameOfTheirOwn) {
    const std::string content(5000, 'x');
    EXPECT_EQ(create_unique_file(folder, "Doc", ".pdf", content), folder / "Doc.pdf");
    // A taken name gets a number before the extension: Doc.pdf, then Doc_1.pdf, then Doc_2.pdf.
    // Empty content still makes a file.
    EXPECT_EQ(create_unique_file(folder, "Doc", ".pdf", "b"), folder / "Doc_1.pdf");
    EXPECT_EQ(create_unique_file(folder, "Doc", ".pdf", ""), folder / "Doc_2.pdf");
    EXPECT_EQ(read_file(folder / "Doc.pdf"), content);
    EXPECT_EQ(read_file(folder / "Doc_1.pdf"), "b");
    EXPECT_EQ(mode_of(folder / "Doc_1.pdf"), 0644u);

    // A name as long as a name may be still leaves room for the temporary one.
    const std::string longest(251, 'a');
    EXPECT_EQ(create_unique_file(folder, longest, ".pdf", "c"), folder / (longest + ".pdf"));
    EXPECT_EQ(files(),
              (std::vector<std::string>{"Doc.pdf", "Doc_1.pdf", "Doc_2.pdf", longest + ".pdf"}));
}

TEST_F(AtomicFileTest, AWriteThatFailsPartWayLeavesNoFile) {
    const std::string content(5000, 'x');
    write_with_mode(folder / "Doc.pdf", "antigo", 0644);
    {
        // The limit is below the 5000 bytes of content, so a write starts and then fails. It is
        // lifted at the end of the block, before the results are read.
        testing::FileSizeLimit limit(1000);
        // Three situations follow: the plain name is taken, the name is free, and an existing file
        // is being replaced. The listing below then shows neither a partial file nor a temporary
        // one.
        EXPECT_THROW(create_unique_file(folder, "Doc", ".pdf", content), std::system_error);
        EXPECT_THROW(create_unique_file(folder, "Outro", ".pdf", content), std::system_error);
        EXPECT_THROW(write_file_atomically(folder / "Doc.pdf", content), std::system_error);
    }
    EXPECT_EQ(files(), std::vector<std::string>{"Doc.pdf"});
    EXPECT_EQ(read_file(folder / "Doc.pdf"), "antigo");

    // A folder that cannot be written.
    EXPECT_THROW(create_unique_file(folder / "falta", "Doc", ".pdf", content), std::system_error);
}

}  // namespace
}  // namespace tavolin
