#pragma once
// What every handler can reach: the folders, the installation settings and the database.

#include <functional>

#include "core/database.h"
#include "core/process.h"
#include "core/settings.h"

namespace tavolin {

struct AppContext {
    Folders folders;
    InstallSettings settings;
    Database db;
    // Rebuilds the waiting-room cache; the scheduling subsystem sets it at start-up.
    std::function<void()> rebuild_waiting_room = [] {};
};

}  // namespace tavolin
