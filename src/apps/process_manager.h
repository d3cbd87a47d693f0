// ProcessManager: the running launcher apps by app id, each with its captured log.
#pragma once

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
    // The shell, leader of its own session and process group. It is reaped only by a kill or
    // once its whole group is gone, so its pid can never name another group meanwhile.
    pid_t pid = 0;
    std::shared_ptr<AppLog> log;
    // Set by a stop, or once the process and its whole group have ended; never signalled again.
    bool stopped = false;
};

struct ProcessManager {
    std::mutex mutex; // guards processes
    std::unordered_map<std::string, AppProcess> processes;
};

} // namespace apps
