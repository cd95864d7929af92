#pragma once
// What every handler can reach: the folders, the installation settings, the database and
// the network address probe.

#include <functional>

#include "core/database.h"
#include "core/network.h"
#include "core/process.h"
#include "core/service_client.h"
#include "core/settings.h"

namespace tavolin {

struct AppContext {
    Folders folders;
    InstallSettings settings;
    Database db;
    // Rebuilds the waiting-room cache; the scheduling subsystem sets it at start-up.
    std::function<void()> rebuild_waiting_room = [] {};
    // Asks for a rebuild on a thread of its own and returns at once; requests made while one is
    // pending are merged into it. Set by the scheduling subsystem at start-up.
    std::function<void()> rebuild_waiting_room_later = [] {};
    // How this computer's network address is found; tests give a fixed one.
    NetworkProbe network = system_network_probe();
    // The limits of every outside-service request; tests lower them.
    ServiceTimeouts service_timeouts{};
};

}  // namespace tavolin
