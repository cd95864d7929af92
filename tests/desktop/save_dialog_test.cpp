// The GTK save dialog in its own process, answered by the driven dialog program; needs a
// display (xvfb-run -a).
#include "desktop/save_dialog.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <exception>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desktop/file_dialog_program.h"
#include "tests/desktop/dialog_driver.h"

namespace tavolin::desktop {
namespace {

namespace fs = std::filesystem;

class SaveDialogWindowTest : public DrivenDialogTest {
  protected:
    std::optional<fs::path> show(const SaveDialogRequest& request) {
        return beside_loop<std::optional<fs::path>>(
            [&] { return desktop_->services.save_dialog(request); });
    }

    // Closes the last window once the dialog's report has `close_on_`.
    static gboolean close_when_shown(gpointer data) {
        auto* self = static_cast<SaveDialogWindowTest*>(data);
        if (!self->seen().contains(self->close_on_)) return G_SOURCE_CONTINUE;
        gtk_widget_destroy(GTK_WIDGET(self->main_));
        self->main_ = nullptr;
        return G_SOURCE_REMOVE;
    }

    // Runs the window loop with a dialog open and closes the last window once the dialog is
    // up: the loop ends, the call fails and the dialog's process is gone.
    void end_the_loop_with_the_dialog_open() {
        fs::remove(report_file());
        std::exception_ptr error;
        std::thread caller([&] {
            try {
                desktop_->services.save_dialog({"x.pdf", {}, ""});
            } catch (...) {
                error = std::current_exception();
            }
        });
        const guint closing = g_timeout_add(20, close_when_shown, this);
        desktop_->run();
        caller.join();  // a dialog left running fails the test through the ctest time-out
        EXPECT_EQ(main_, nullptr);
        if (main_) g_source_remove(closing);
        ASSERT_TRUE(error);
        EXPECT_THROW(std::rethrow_exception(error), std::runtime_error);
        const pid_t dialog = seen()["pid"].get<pid_t>();
        EXPECT_EQ(::kill(dialog, 0), -1) << "the dialog is still there";
        EXPECT_EQ(errno, ESRCH);
    }

    std::string close_on_ = "pid";  // the dialog is up
};

TEST_F(SaveDialogWindowTest, SuggestsTheSafeNameWithTheFiltersOverTheMainWindow) {
    EXPECT_EQ(show({"../recibo_12.pdf", {"Documentos PDF (*.pdf)", "Todos os arquivos (*.*)"}, ""}),
              std::nullopt);
    const Json seen = this->seen();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen["transient_for"], main_window_id());
    EXPECT_NE(main_window_id(), 0u);
    EXPECT_EQ(seen["modal"], true);
    EXPECT_EQ(seen["title"], "Salvar");
    EXPECT_EQ(seen["save_action"], true);
    EXPECT_EQ(seen["confirms_overwrite"], true);
    EXPECT_EQ(seen["current_name"], "recibo_12.pdf");
    EXPECT_EQ(seen["filters"].dump(), R"x(["Documentos PDF (*.pdf)","Todos os arquivos (*.*)"])x");
    EXPECT_EQ(seen["pdf_shown"].dump(), "[true,true]");
    EXPECT_EQ(seen["csv_shown"].dump(), "[false,true]");
}

TEST_F(SaveDialogWindowTest, GivesTheChosenPathAndAsksBeforeReplacingAFile) {
    const fs::path folder = fs::canonical(sandbox_.root());
    const fs::path existing = folder / "relatorio.csv";
    std::ofstream(existing) << "antigo";
    answer_with(folder, "relatorio.csv");
    EXPECT_EQ(show({"relatorio.csv", {"Planilha CSV (*.csv)", "Todos os arquivos (*.*)"}, ""}),
              existing);
    EXPECT_EQ(seen()["confirmation_asked"], true);
    EXPECT_EQ(testing::read_file(existing), "antigo");  // the dialog only names the file
}

TEST_F(SaveDialogWindowTest, ANewFileIsChosenWithoutAQuestion) {
    // Names the shell or the toolkit would read as something else reach the dialog as text.
    const fs::path folder = fs::canonical(sandbox_.root());
    answer_with(folder, "--gtk-module=x $(id).csv");
    EXPECT_EQ(show({"--display=:99", {"Planilha CSV (*.csv)"}, ""}),
              folder / "--gtk-module=x $(id).csv");
    EXPECT_EQ(seen()["current_name"], "--display=:99");
    EXPECT_EQ(seen()["confirmation_asked"], false);
}

TEST_F(SaveDialogWindowTest, AProgramThatCannotRunIsAnError) {
    for (const fs::path& program : {sandbox_.root() / "nao-existe", fs::path("tavolin-save-dialog"),
                                    fs::path("/bin/false")}) {
        desktop_->services.file_dialog_program = program;
        EXPECT_THROW(show({"x.pdf", {}, ""}), std::runtime_error) << program;
    }
}

// A dialog still open when the windows close must not keep the program from ending.
TEST_F(SaveDialogWindowTest, ADialogStillOpenIsEndedWithTheWindowLoop) {
    answer_with({}, "<wait>");
    end_the_loop_with_the_dialog_open();
}

// Stuck in the toolkit or deaf to SIGTERM, it is killed.
TEST_F(SaveDialogWindowTest, ADialogThatIgnoresTheRequestToEndIsKilled) {
    answer_with({}, "<wait>");
    setenv("TAVOLIN_TEST_DIALOG_DEAF", "1", 1);
    end_the_loop_with_the_dialog_open();
    unsetenv("TAVOLIN_TEST_DIALOG_DEAF");
}

// Having answered, it may still be stuck in its exit: that must not hold the program either,
// whether it ends on SIGTERM or has to be killed.
class LingeringDialogTest : public SaveDialogWindowTest,
                            public ::testing::WithParamInterface<bool> {};

TEST_P(LingeringDialogTest, IsEndedWithTheWindowLoop) {
    answer_with({}, "");
    setenv("TAVOLIN_TEST_DIALOG_LINGER", "1", 1);
    setenv("TAVOLIN_TEST_DIALOG_DEAF", GetParam() ? "1" : "", 1);
    close_on_ = "lingering";
    end_the_loop_with_the_dialog_open();
    unsetenv("TAVOLIN_TEST_DIALOG_DEAF");
    unsetenv("TAVOLIN_TEST_DIALOG_LINGER");
}

INSTANTIATE_TEST_SUITE_P(AfterItsAnswer, LingeringDialogTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "DeafToSigterm" : "EndingOnSigterm";
                         });

TEST(FileDialogOrder, TravelsAsOneArgument) {
    const FileDialogOrder orders[] = {
        {false,
         false,
         {},
         {"Relatório \"março\".csv", {"Planilha CSV (*.csv)"}, "/tmp/a b"},
         0x1e00007},
        {true, true, {"image/png", "application/pdf"}, {}, 0},
    };
    for (const FileDialogOrder& order : orders) {
        const FileDialogOrder back = decode_file_dialog_order(encode_file_dialog_order(order));
        EXPECT_EQ(back.open, order.open);
        EXPECT_EQ(back.multiple, order.multiple);
        EXPECT_EQ(back.mime_types, order.mime_types);
        EXPECT_EQ(back.save.suggested_name, order.save.suggested_name);
        EXPECT_EQ(back.save.filters, order.save.filters);
        EXPECT_EQ(back.save.folder, order.save.folder);
        EXPECT_EQ(back.parent_window, order.parent_window);
    }
    for (const char* bad : {"", "[]", "{\"suggested_name\":1}", "nao"}) {
        EXPECT_THROW(decode_file_dialog_order(bad), std::invalid_argument) << bad;
    }
}

}  // namespace
}  // namespace tavolin::desktop
