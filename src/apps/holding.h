// What holds a launched app's processes: starting the app's shell into it, asking whether
// anything of the app still runs, and ending all of it (terminated, after a grace frozen, then
// killed and reaped), also for an app that an earlier run of this program started.
#pragma once

#include "apps/process_manager.h"
#include "core/result.h"
#include "sys/fd.h"
#include "sys/process.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>
#include <sys/types.h>

namespace apps {

// The start of the name of every control group (and user scope) made for an app.
inline constexpr std::string_view GROUP_PREFIX = "brambleyard-app-";

// Where an app's processes are, as the record keeps it for a later start.
struct HeldApp {
    // The app's control group; empty when the supervisor alone holds it.
    std::filesystem::path group;
    // Made below this program's own group (and removed once empty), not a user scope.
    bool own_group = false;
    pid_t supervisor = 0;
    std::uint64_t supervisor_start = 0; // 0 when it had ended before it was seen
    // The shell, which leads the app's session.
    pid_t shell = 0;
    std::uint64_t shell_start = 0;
};

struct AppHolding {
    HeldApp where;
    // The supervisor when this run started it, reaped by its watcher; none for an app found in
    // the record.
    std::shared_ptr<sys::WatchedChild> supervisor;
    std::mutex ending; // serialises the ends of this app
};

struct StartedApp {
    std::shared_ptr<AppHolding> holding;
    // The read ends of standard output and standard error, non-blocking.
    sys::UniqueFd out;
    sys::UniqueFd err;
};

// Starts `options` (the shell and its arguments, environment and folder) below the supervisor,
// held by `holder`: Best tries what the system offers in turn and falls back to the supervisor
// alone. `stderr_on_3`: see sys::SupervisorOptions.
Result<StartedApp> start_held(Holder holder, sys::SpawnOptions options, bool stderr_on_3);

// Whether any process of the app is still alive.
bool holding_runs(AppHolding& holding);

// Ends every process of the app and reaps what this run started; returns once they are gone
// (or have resisted SIGKILL for seconds).
void end_holding(AppHolding& holding);

// Whether the system offers `holder` here (Best always is).
bool holder_offered(Holder holder);

} // namespace apps
