// The agent control server's shared state: the running server, if any, and pending approvals.
#pragma once

#include <atomic>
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

// One tool call's tie to the agent that sent it: the listener marks it once that agent's
// connection has closed, as nothing the call does can reach the agent any more.
struct CallScope {
    std::atomic<bool> gone = false;
};

struct PendingApproval {
    std::shared_ptr<std::promise<bool>> reply;
    const CallScope* caller = nullptr; // the waiting call's scope, when it has one
};

struct ApprovalBroker {
    std::mutex mutex; // guards pending
    std::map<std::string, PendingApproval> pending;
};

} // namespace mcp
