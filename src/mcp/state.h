// The agent control server's shared state: the running server, if any, and pending approvals.
#pragma once

#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace mcp {

class ServerTask;

struct McpRuntime {
    std::string token; // 64 lower-case hex characters, new at every start
    std::uint16_t port = 0;
    std::shared_ptr<ServerTask> task; // the server stops when the task is aborted
};

struct McpServerState {
    std::mutex mutex; // guards runtime
    std::optional<McpRuntime> runtime;
};

struct ApprovalBroker {
    std::mutex mutex; // guards pending
    std::map<std::string, std::shared_ptr<std::promise<bool>>> pending;
};

} // namespace mcp
