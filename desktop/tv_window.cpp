/*
 * Opens the television panel's window, or raises the one already open, which it recognises by its
 * title.
 */
#include "desktop/tv_window.h"

#include <string_view>

namespace tavolin::desktop {

WindowSpec tv_window_spec(const std::string& origin) {
    return WindowSpec{kTvWindowTitle, origin + "/tv", 1000, 700, false, false};
}

Json abrir_tv(Desktop& desktop, const Json& /*args*/) {
    std::string answer;
    // Search and creation form one main-thread task, so two simultaneous calls cannot both miss
    // the window and open it twice.
    desktop.invoke([&desktop, &answer] {
        for (GtkWindow* window : desktop.windows()) {
            const char* title = gtk_window_get_title(window);
            if (title && std::string_view(title) == kTvWindowTitle) {
                gtk_window_deiconify(window);
                gtk_window_present(window);
                answer = "Janela já aberta";
                return;
            }
        }
        desktop.create_window(tv_window_spec(desktop.origin()));
        answer = "Nova janela criada";
    });
    return answer;
}

}  // namespace tavolin::desktop
