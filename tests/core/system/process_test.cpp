/*
 * Checks where the program keeps its data and how its settings are read. Folder paths are first
 * worked out by make_folders from an optional appdata value, a home folder and a program folder,
 * then made on disk by create_folders. Settings are merged from the environment, passed in as a
 * function, and a configuration file, and a generated session key is stored for later loads. The
 * environment tests use lambdas, so the real process environment isn't changed.
 */
#include "core/system/process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "core/system/settings.h"
#include "tests/support/file_modes.h"
#include "tests/support/sandbox.h"

namespace tavolin {
namespace {

namespace fs = std::filesystem;

TEST(Folders, DataFolderComesFromAppdataOrTheHomeFolder) {
    struct Case {
        std::optional<std::string> appdata;
        const char* data_dir;
    } cases[] = {
        {std::nullopt, "/home/ana/.tavolin/TavolinPro"},
        {std::string(""), "/home/ana/.tavolin/TavolinPro"},
        {std::string("/srv/dados"), "/srv/dados/TavolinPro"},
    };
    for (const auto& c : cases) {
        Folders folders = make_folders(c.appdata, "/home/ana", "/opt/tavolin");
        EXPECT_EQ(folders.data_dir, c.data_dir);
        EXPECT_EQ(folders.upload_folder, fs::path(c.data_dir) / "uploads");
        EXPECT_EQ(folders.base_dir, "/opt/tavolin");
    }
}

TEST(Folders, CreatesBothFoldersOrFailsWhenAFileStandsInTheWay) {
    testing::Sandbox box;
    Folders fresh = make_folders(std::nullopt, box.root() / "casa", box.root());
    create_folders(fresh);
    EXPECT_TRUE(fs::is_directory(fresh.upload_folder));
    create_folders(fresh);  // existing folders: nothing to do

    fs::create_directories(box.root() / "bloqueado");
    std::ofstream(box.root() / "bloqueado" / "TavolinPro") << "arquivo";
    // With appdata given the home folder isn't used, so "/nowhere" need not exist. The regular
    // file named TavolinPro stands where the data folder should go, and create_folders reports
    // that by throwing.
    Folders blocked = make_folders((box.root() / "bloqueado").string(), "/nowhere", box.root());
    EXPECT_THROW(create_folders(blocked), fs::filesystem_error);
}

TEST(Folders, ANewDataFolderIsItsOwnersAloneAndAnExistingOneKeepsItsMode) {
    testing::FixedUmask umask(022);
    testing::Sandbox box;
    Folders fresh = make_folders(std::nullopt, box.root() / "casa", box.root());
    create_folders(fresh);
    EXPECT_EQ(testing::mode_of(fresh.data_dir), 0700u);
    EXPECT_EQ(testing::mode_of(fresh.data_dir.parent_path()), 0755u);  // ~/.tavolin
    // The usual 0777 less the umask. The 0700 folder above it already keeps other accounts from
    // reaching the uploads.
    EXPECT_EQ(testing::mode_of(fresh.upload_folder), 0755u);

    for (mode_t mode : {0755, 0750, 0711}) {
        // to_string writes the mode in decimal, so 0755 gives "existente493". It merely has to
        // differ in each round.
        const fs::path appdata = box.root() / ("existente" + std::to_string(mode));
        fs::create_directories(appdata / "TavolinPro");
        // chmod sets the mode exactly, where a mode given at creation would pass through the
        // umask.
        ASSERT_EQ(::chmod((appdata / "TavolinPro").c_str(), mode), 0);
        Folders existing = make_folders(appdata.string(), "/nowhere", box.root());
        create_folders(existing);
        EXPECT_EQ(testing::mode_of(existing.data_dir), mode) << std::oct << mode;
        EXPECT_TRUE(fs::is_directory(existing.upload_folder));
    }
}

TEST(Settings, EnvironmentWinsOverTheFileAndTheSessionKeyIsKeptPrivately) {
    testing::Sandbox box;
    const fs::path dir = box.root() / "conf";
    fs::create_directories(dir);
    std::ofstream(dir / "tavolin.conf") << "# comentario\nTAVOLIN_SPEECH_URL=http://127.0.0.1:9/\n"
                                           "TAVOLIN_ADMIN_PASSWORD=do-arquivo\n";
    auto env = [](const std::string& name) -> std::optional<std::string> {
        // The password is in both places and the environment's must win. Everything else returns
        // nullopt, so the speech address can come from the file alone.
        if (name == "TAVOLIN_ADMIN_PASSWORD") return "do-ambiente";
        return std::nullopt;
    };
    InstallSettings first = load_settings(dir, env);
    EXPECT_EQ(first.admin_password, "do-ambiente");
    EXPECT_EQ(first.speech_url, "http://127.0.0.1:9/");
    EXPECT_EQ(first.session_key.size(), 32u);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "session.key").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600);
    // A second load must return the stored key, not generate another.
    EXPECT_EQ(load_settings(dir, env).session_key, first.session_key);

    auto with_key = [](const std::string& name) -> std::optional<std::string> {
        if (name == "TAVOLIN_SESSION_KEY") return "chave-configurada";
        return std::nullopt;
    };
    // session.key already exists by now, so this shows that a configured key wins over the stored
    // one. It is taken as it is: 17 characters, not 32.
    EXPECT_EQ(load_settings(dir, with_key).session_key, "chave-configurada");
}

}  // namespace
}  // namespace tavolin
