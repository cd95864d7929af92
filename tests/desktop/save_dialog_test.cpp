// The GTK save dialog in its own process, answered by the driven dialog program; needs a
// display (xvfb-run -a).
#include "desktop/save_dialog.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "desktop/save_dialog_program.h"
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
};

TEST_F(SaveDialogWindowTest, SuggestsTheSafeNameWithTheFiltersOverTheMainWindow) {
    EXPECT_EQ(show({"../recibo_12.pdf", {"Documentos PDF (*.pdf)", "Todos os arquivos (*.*)"}, ""}),
              std::nullopt);
    const Json seen = this->seen();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen["transient_for"], main_window_id());
    EXPECT_NE(main_window_id(), 0u);
    EXPECT_EQ(seen["modal"], true);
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
        desktop_->services.save_dialog = gtk_save_dialog(*desktop_, program);
        EXPECT_THROW(show({"x.pdf", {}, ""}), std::runtime_error) << program;
    }
}

TEST(SaveDialogOrder, TravelsAsOneArgument) {
    const SaveDialogOrder order{{"Relatório \"março\".csv", {"Planilha CSV (*.csv)"}, "/tmp/a b"},
                                0x1e00007};
    const SaveDialogOrder back = decode_save_dialog_order(encode_save_dialog_order(order));
    EXPECT_EQ(back.request.suggested_name, order.request.suggested_name);
    EXPECT_EQ(back.request.filters, order.request.filters);
    EXPECT_EQ(back.request.folder, order.request.folder);
    EXPECT_EQ(back.parent_window, order.parent_window);
    for (const char* bad : {"", "[]", "{\"suggested_name\":1}", "nao"}) {
        EXPECT_THROW(decode_save_dialog_order(bad), std::invalid_argument) << bad;
    }
}

}  // namespace
}  // namespace tavolin::desktop
