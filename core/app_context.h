#pragma once
// What every handler can reach: the folders, the installation settings, the database and
// the network address probe.

#include <functional>

#include "core/database.h"
#include "core/network.h"
#include "core/process.h"
#include "core/settings.h"

namespace tavolin {

struct AppContext {
    Folders folders;
    InstallSettings settings;
    Database db;
    // Rebuilds the waiting-room cache; the scheduling subsystem sets it at start-up.
    std::function<void()> rebuild_waiting_room = [] {};
    // How this computer's network address is found; tests give a fixed one.
    NetworkProbe network = system_network_probe();
};

}  // namespace tavolin
