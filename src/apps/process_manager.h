// ProcessManager: the running launcher apps by app id, each with its captured log.
#pragma once

#include "sys/process.h"
#include "sys/pty.h"

#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <unordered_map>

namespace apps {

// Output of both streams in arrival order: valid UTF-8, at most LOG_CAP bytes.
struct AppLog {
    std::mutex mutex; // guards text
    std::string text;
};

struct AppProcess {
    // The app's supervisor, above the shell and everything the app starts, reaped as soon as it
    // ends: after the last of them.
    std::shared_ptr<sys::WatchedChild> supervisor;
    std::shared_ptr<AppLog> log;
    // Stops the two log readers, which a child that left the app's group may keep from the end.
    std::shared_ptr<sys::ReaderStop> readers;
    // Set by a stop, or once every process of the app has ended; never signalled again.
    bool stopped = false;
};

struct ProcessManager {
    std::mutex mutex; // guards processes
    std::unordered_map<std::string, AppProcess> processes;
};

} // namespace apps
