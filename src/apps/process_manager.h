// ProcessManager: the running launcher apps by app id, each with its captured log.
#pragma once

#include <mutex>
#include <string>
#include <unordered_map>

namespace apps {

struct ProcessManager {
    std::mutex mutex; // guards processes
    std::unordered_map<std::string, int> processes;
};

} // namespace apps
