// The agent control server's shared state: the running server, if any, and pending approvals.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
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

// One tool call's tie to the agent that sent it: marked once the agent has cancelled the call
// or can no longer receive its answer, after which nothing more of the call runs.
struct CallScope {
    std::atomic<bool> gone = false;
    std::string session; // a label of the agent's session for the prompt ("agent-3"); empty in process
    std::string agent;   // the name the agent's client gave when it connected
};

// How a wait for the user ended.
enum class Verdict { Approved, Rejected, TimedOut, Withdrawn };

struct PendingApproval {
    // Told the verdict exactly once, by whoever takes the entry out.
    std::function<void(Verdict)> decided;
    const CallScope* caller = nullptr; // the asking call's scope, when it has one
};

struct ApprovalBroker {
    std::mutex mutex; // guards pending
    std::map<std::string, PendingApproval> pending;
};

} // namespace mcp
