#pragma once
// What every handler can reach: the folders, the installation settings, the database, the
// network address probe and the state of the sessions and logins.

#include <functional>
#include <memory>

#include "core/db/database.h"
#include "core/documents/service_client.h"
#include "core/sessions/ended_sessions.h"
#include "core/sessions/login_throttle.h"
#include "core/system/network.h"
#include "core/system/process.h"
#include "core/system/settings.h"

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
    // The sessions ended by a logout, checked on every request.
    std::unique_ptr<EndedSessions> ended_sessions = std::make_unique<EndedSessions>();
    // The failed logins of each client address and user name.
    std::unique_ptr<LoginThrottle> login_throttle = std::make_unique<LoginThrottle>();
};

}  // namespace tavolin
