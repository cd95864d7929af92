#include "core/system/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "tests/support/file_size_limit.h"
#include "tests/support/sandbox.h"

namespace tavolin {
namespace {

namespace fs = std::filesystem;

using testing::read_file;

class AtomicFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::remove_all(folder);
        fs::create_directories(folder);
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
        std::sort(names.begin(), names.end());
        return names;
    }

    static mode_t mode_of(const fs::path& path) {
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
        return st.st_mode & 07777;
    }

    static void write_with_mode(const fs::path& path, const std::string& bytes, mode_t mode) {
        { std::ofstream(path, std::ios::binary) << bytes; }
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    }

    fs::path folder =
        fs::temp_directory_path() / ("atomic_file_test_" + std::to_string(::getpid()));
    mode_t saved_umask = 0;
};

TEST_F(AtomicFileTest, ReplacingKeepsTheTargetsPermissions) {
    const fs::path target = folder / "pacientes.csv";
    for (mode_t mode : {0600, 0640, 0604, 0751, 0444}) {
        write_with_mode(target, "antigo", mode);
        write_file_atomically(target, "novo");
        EXPECT_EQ(read_file(target), "novo");
        EXPECT_EQ(mode_of(target), mode) << std::oct << mode;
    }
    // The copy of a database is put in place the same way.
    write_with_mode(target, "antigo", 0600);
    const fs::path temporary = create_temporary_beside(target);
    replace_with(temporary, target);
    EXPECT_EQ(mode_of(target), 0600u);

    // A new target takes the usual permissions.
    write_file_atomically(folder / "novo.csv", "x");
    EXPECT_EQ(mode_of(folder / "novo.csv"), 0644u);
    EXPECT_EQ(files(), (std::vector<std::string>{"novo.csv", "pacientes.csv"}));
}

TEST_F(AtomicFileTest, UniqueFilesAppearWholeUnderANameOfTheirOwn) {
    const std::string content(5000, 'x');
    EXPECT_EQ(create_unique_file(folder, "Doc", ".pdf", content), folder / "Doc.pdf");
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
        testing::FileSizeLimit limit(1000);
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
