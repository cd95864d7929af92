#pragma once
// The television panel's window, opened and raised from the main window's page.

#include "core/text/json.h"
#include "desktop/desktop.h"

namespace tavolin::desktop {

inline constexpr const char* kTvWindowTitle = "Painel TV - Tavolin";

// The television window: "<origin>/tv" at 1000 x 700, no minimum size, no script interface.
WindowSpec tv_window_spec(const std::string& origin);

// Raises the first open window titled "Painel TV - Tavolin" (restored and focused) and
// answers "Janela já aberta"; otherwise opens it and answers "Nova janela criada".
Json abrir_tv(Desktop& desktop, const Json& args);

}  // namespace tavolin::desktop
