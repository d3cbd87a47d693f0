// ProcessManager: the launcher apps by app id, each with what holds its processes and its
// captured log.
#pragma once

#include "sys/process.h"
#include "sys/pty.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <unordered_map>

namespace apps {

struct AppHolding;

// What holds an app's processes so that none escapes a stop: a systemd scope of the user's own
// service manager, a control group below the one this program runs in, or the supervisor alone.
// Best takes the first of them the system offers.
enum class Holder { Best, UserScope, OwnGroup, Supervisor };

// Output of both streams in arrival order: valid UTF-8, at most LOG_CAP bytes.
struct AppLog {
    std::mutex mutex; // guards text
    std::string text;
};

struct AppProcess {
    // Where the app's processes are and how they end; shared with a stop under way.
    std::shared_ptr<AppHolding> holding;
    std::shared_ptr<AppLog> log;
    // Stops the two log readers, which a child that left the app's group may keep from the end;
    // none for an app found in the record of an earlier run, whose output went to that run.
    std::shared_ptr<sys::ReaderStop> readers;
    // Set by a stop, or once every process of the app has ended; never signalled again.
    bool stopped = false;
};

struct ProcessManager {
    std::mutex mutex; // guards processes and record_generation
    std::unordered_map<std::string, AppProcess> processes;
    // Counts the changes of what the record should hold, so that an older one is never written
    // over a newer.
    std::uint64_t record_generation = 0;

    // Read by each launch and changed only while none runs: start-up leaves Best, tests choose.
    Holder holder = Holder::Best;
    // The file that lists the running apps for a later start (record.h); none: nothing is kept.
    std::filesystem::path record_file;
    // Runs on the stopping thread before a stop signals anything: lets a test hold a stop.
    std::function<void(const std::string& id)> before_ending;

    std::mutex record_mutex; // serialises writes of record_file; guards record_written
    std::uint64_t record_written = 0;
};

} // namespace apps
