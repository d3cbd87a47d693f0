// PtyManager: the terminal sessions by pane id.
#pragma once

#include <mutex>
#include <string>
#include <unordered_map>

namespace terminal {

struct PtyManager {
    std::mutex mutex; // guards sessions
    std::unordered_map<std::string, int> sessions;
};

} // namespace terminal
