// Runs the real program as a child process. It uses TCP port 5000 (and UDP 5555) like any
// run of the program, so the test skips itself when port 5000 is taken.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/system/unique_fd.h"
#include "core/text/json.h"
#include "tests/app/x11_windows.h"
#include "tests/support/sandbox.h"

extern char** environ;

namespace tavolin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kPage = R"(<!doctype html>
<html><head><script>
window.addEventListener('pywebviewready', () => { window.pywebview.api.abrir_tv(); });
</script></head><body>Tavolin</body></html>)";

constexpr const char* kSavingPage = R"(<!doctype html>
<html><head><script>
window.addEventListener('pywebviewready', () => {
  window.pywebview.api.salvar_arquivo('relatorio.csv', 'a;b');
});
</script></head><body>Tavolin</body></html>)";

// Nothing listens on 127.0.0.1:5000.
bool port_5000_free() {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(5000);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Polls `done` until it holds or a minute passes (a hang guard, not a speed check).
template <typename Done>
bool eventually(const Done& done) {
    for (auto give_up = std::chrono::steady_clock::now() + 60s;
         std::chrono::steady_clock::now() < give_up; std::this_thread::sleep_for(50ms)) {
        if (done()) return true;
    }
    return done();
}

// The program copied into a folder of its own (its BASE_DIR, with the test pages), run
// with APPDATA in the same temporary tree.
class Program {
  public:
    Program(const fs::path& binary, const fs::path& root, const char* page = kPage) : root_(root) {
        fs::create_directories(root_ / "base");
        fs::copy_file(binary, root_ / "base" / "tavolin");
        std::ofstream(root_ / "base" / "sistema.html") << page;
        std::ofstream(root_ / "base" / "tv.html") << "<html><body>painel</body></html>";
    }
    ~Program() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    void start(bool with_display) {
        std::vector<std::string> env;
        for (char** item = environ; *item; ++item) {
            const std::string entry = *item;
            if (entry.starts_with("APPDATA=")) continue;
            if (!with_display &&
                (entry.starts_with("DISPLAY=") || entry.starts_with("WAYLAND_DISPLAY="))) {
                continue;
            }
            env.push_back(entry);
        }
        env.push_back("APPDATA=" + (root_ / "appdata").string());
        std::vector<char*> envp;
        for (auto& entry : env) envp.push_back(entry.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string out = (root_ / "stdout.txt").string();
        const std::string err = (root_ / "stderr.txt").string();
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        std::string program = (root_ / "base" / "tavolin").string();
        char* argv[] = {program.data(), nullptr};
        const int failed =
            posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (failed) throw std::runtime_error("posix_spawn failed");
    }

    // The stacks of the running program's threads (when gdb is installed), to tell a hang.
    std::string threads() const {
        if (pid_ <= 0) return "";
        const std::string command =
            "gdb -p " + std::to_string(pid_) + " -batch -ex 'thread apply all bt 15' 2>/dev/null";
        std::string text;
        if (FILE* pipe = ::popen(command.c_str(), "r")) {
            char chunk[4096];
            while (std::size_t n = std::fread(chunk, 1, sizeof chunk, pipe)) text.append(chunk, n);
            ::pclose(pipe);
        }
        return text;
    }

    void signal(int number) const { ::kill(pid_, number); }

    // The exit status once the program has ended, or nothing while it runs.
    std::optional<int> exited() {
        int status = 0;
        if (pid_ <= 0 || ::waitpid(pid_, &status, WNOHANG) != pid_) return std::nullopt;
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    std::string out() const { return read_file(root_ / "stdout.txt"); }
    std::string err() const { return read_file(root_ / "stderr.txt"); }
    fs::path base() const { return root_ / "base"; }

  private:
    fs::path root_;
    pid_t pid_ = -1;
};

// `lines` appear in `text` as whole lines, in this order.
void expect_in_order(const std::string& text, const std::vector<std::string>& lines) {
    std::size_t at = 0;
    for (const std::string& line : lines) {
        const std::size_t found = text.find(line + "\n", at);
        ASSERT_NE(found, std::string::npos) << "missing, or out of order: " << line << "\n" << text;
        ASSERT_TRUE(found == 0 || text[found - 1] == '\n') << line;
        at = found + line.size() + 1;
    }
}

class ProgramTest : public ::testing::Test {
  protected:
    void SetUp() override {
        binary_ = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "tavolin";
        if (!fs::exists(binary_)) GTEST_SKIP() << "the program is not built: " << binary_;
        if (!port_5000_free()) GTEST_SKIP() << "TCP port 5000 is in use";
        char pattern[] = "/tmp/tavolin-program-XXXXXX";
        tree_ = root_ = mkdtemp(pattern);
    }
    void TearDown() override {
        std::error_code ignored;
        if (!tree_.empty()) fs::remove_all(tree_, ignored);
    }

    fs::path binary_;
    fs::path tree_;
    fs::path root_;
};

// One test for both runs: they share port 5000, so they must not run side by side.
TEST_F(ProgramTest, EndsWithStatusOneWithoutADisplayAndZeroAfterItsLastWindow) {
    {
        Program program(binary_, root_ / "headless");
        program.start(false);
        std::optional<int> status;
        ASSERT_TRUE(eventually([&] { return (status = program.exited()).has_value(); }));
        EXPECT_EQ(*status, 1);
        EXPECT_NE(program.err().find("Erro: não foi possível criar a janela principal: nenhuma "
                                     "tela disponível"),
                  std::string::npos)
            << program.err();
        EXPECT_EQ(program.out().find("✅ Janela principal criada"), std::string::npos);
    }

    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display: run the tests under xvfb-run -a";
#ifdef TAVOLIN_SANITIZED
    // The web engine is not built for the sanitizers: a whole program with its engine
    // under them has stalled in the engine's own code. The plain build runs this half.
    GTEST_SKIP() << "the windowed run is left to the build without sanitizers";
#endif
    root_ /= "windowed";
    testing::X11Windows x11;
    Program program(binary_, root_);
    program.start(true);

    std::vector<unsigned long> main, tv;
    ASSERT_TRUE(eventually([&] {
        main = x11.find("Tavolin Pro");
        tv = x11.find("Painel TV - Tavolin");
        return (main.size() == 1 && tv.size() == 1) || program.exited();
    })) << program.out()
        << program.err();
    ASSERT_EQ(main.size(), 1u) << program.out() << program.err();
    ASSERT_EQ(tv.size(), 1u);

    // A close request can be missed while the toolkit is still busy with a loading page
    // (seen under the sanitizers on a loaded machine): ask again until the window is gone.
    int asked = 0;
    ASSERT_TRUE(eventually([&] {
        if (asked++ % 40 == 0) x11.request_close(main[0]);
        return x11.find("Tavolin Pro").empty();
    })) << program.out()
        << program.err() << program.threads();
    EXPECT_EQ(program.exited(), std::nullopt);
    testing::Client client(5000);
    const testing::Reply feed = client.get("/api/sala_espera");
    EXPECT_EQ(feed.status, 200);
    EXPECT_EQ(feed.body, "[]\n");
    EXPECT_EQ(program.exited(), std::nullopt);

    std::optional<int> status;
    asked = 0;
    ASSERT_TRUE(eventually([&] {
        if (asked++ % 40 == 0) x11.request_close(tv[0]);
        return (status = program.exited()).has_value();
    })) << program.out()
        << program.err() << program.threads();
    EXPECT_EQ(*status, 0) << program.err();

    const std::string rule(50, '=');
    expect_in_order(
        program.out(),
        {rule, "🏥 INICIANDO TAVOLIN PRO", rule, "📂 Pasta do executável: " + program.base().string(),
         "💾 Banco de dados em: " + (root_ / "appdata" / "TavolinPro" / "clinica.db").string(), rule,
         "✅ Servidor HTTP iniciado em http://0.0.0.0:5000", "✅ Cache atualizado: 0 agendamentos",
         "✅ Cache inicial carregado", rule, "✅ Janela principal criada",
         "✅ Sistema pronto para uso!", rule});
    EXPECT_NE(program.out().find("🚀 Thread de cache iniciada\n"), std::string::npos);
}

class DeafDialogTest : public ProgramTest {
  protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) {
            GTEST_SKIP() << "no X display: run the tests under xvfb-run -a";
        }
#ifdef TAVOLIN_SANITIZED
        GTEST_SKIP() << "the windowed run is left to the build without sanitizers";
#endif
        ProgramTest::SetUp();
    }

    // Starts `program` on a page that opens a save dialog that never answers and ignores
    // SIGTERM; the dialog's process id once it shows, 0 when it never did.
    pid_t start_with_a_deaf_dialog(Program& program) {
        fs::copy_file(TAVOLIN_TEST_DIALOG_DRIVER, program.base() / "tavolin-file-dialog");
        const fs::path report = root_ / "dialogo.json";
        setenv("GSETTINGS_BACKEND", "memory", 0);
        setenv("TAVOLIN_TEST_DIALOG_REPORT", report.c_str(), 1);
        setenv("TAVOLIN_TEST_DIALOG_CHOOSE", "<wait>", 1);
        setenv("TAVOLIN_TEST_DIALOG_DEAF", "1", 1);
        program.start(true);
        for (const char* name : {"TAVOLIN_TEST_DIALOG_REPORT", "TAVOLIN_TEST_DIALOG_CHOOSE",
                                 "TAVOLIN_TEST_DIALOG_DEAF"}) {
            unsetenv(name);
        }
        pid_t dialog = 0;
        eventually([&] {
            const Json seen = Json::parse(read_file(report), nullptr, false);
            if (seen.is_object() && seen.contains("pid")) dialog = seen["pid"].get<pid_t>();
            return dialog > 0 || program.exited();
        });
        return dialog;
    }
};

// SIGTERM ends the program even while a save dialog is open that does not end on SIGTERM.
TEST_F(DeafDialogTest, EndsOnSigtermWithADialogOpenThatIgnoresIt) {
    Program program(binary_, root_, kSavingPage);
    const pid_t dialog = start_with_a_deaf_dialog(program);
    ASSERT_GT(dialog, 0) << program.out() << program.err();

    program.signal(SIGTERM);
    std::optional<int> status;
    const bool ended = eventually([&] { return (status = program.exited()).has_value(); });
    const bool dialog_gone = ::kill(dialog, 0) == -1 && errno == ESRCH;
    if (!dialog_gone) ::kill(dialog, SIGKILL);
    ASSERT_TRUE(ended) << program.out() << program.err() << program.threads();
    EXPECT_EQ(*status, 0) << program.err();
    EXPECT_TRUE(dialog_gone);
}

// A killed program cleans nothing up: its dialog goes with it all the same.
TEST_F(DeafDialogTest, ADialogThatIgnoresSigtermGoesWithAKilledProgram) {
    // The orphaned dialog becomes this process's child, so its end can be seen and reaped.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    Program program(binary_, root_, kSavingPage);
    const pid_t dialog = start_with_a_deaf_dialog(program);
    ASSERT_GT(dialog, 0) << program.out() << program.err();

    program.signal(SIGKILL);
    ASSERT_TRUE(eventually([&] { return program.exited().has_value(); }));
    int status = 0;
    const bool dialog_ended =
        eventually([&] { return ::waitpid(dialog, &status, WNOHANG) == dialog; });
    if (!dialog_ended) {
        ::kill(dialog, SIGKILL);
        ::waitpid(dialog, nullptr, 0);
    }
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    ASSERT_TRUE(dialog_ended);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
}

}  // namespace
}  // namespace tavolin
