// The local MCP endpoint: a loopback HTTP listener that admits only the bearer token it made.
#pragma once

#include "core/json.h"
#include "core/result.h"
#include "mcp/answer.h"
#include "mcp/approval.h"
#include "mcp/state.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace workbench {
struct Workbench;
}

namespace mcp {

// Tool bodies run on the server's pool: up to BODY_THREADS at once, at most a few of one session
// (its key) at once, the sessions in turn, so an agent that sends many calls waits behind its own
// calls and never holds up another's.
inline constexpr std::size_t BODY_THREADS = 16;
inline constexpr std::size_t BODY_THREADS_PER_KEY = 2;
// Bodies that run other programs (git, the launchers') have a pool of their own, so however long
// they take the quick tools always find a thread; its threads, and so the programs they start,
// yield the processor to the user's own work.
inline constexpr std::size_t PROGRAM_BODY_THREADS = 4;
inline constexpr int PROGRAM_BODY_NICE = 15;
// The agents' own threads (the listener's and the quick bodies') yield to the user's work too:
// when the processor is short, typing and the page's commands go first.
inline constexpr int AGENT_THREAD_NICE = 10;

class ServerTask {
public:
    virtual ~ServerTask() = default;
    // Stops serving; the listening port is free again when it returns.
    virtual void abort() = 0;
};

struct BrambleyardMcp;
struct Message;

struct ServerOptions {
    // The body every tools/call runs in place of the tools' own; tests put slow or asking bodies here.
    std::function<ToolAnswer(BrambleyardMcp& handler, const Message& request)> tool_body;
    std::size_t body_threads = BODY_THREADS;
    std::chrono::milliseconds approval_timeout = std::chrono::seconds(120);
    // A client that takes none of its answer's bytes for this long has stopped reading: the
    // connection closes and the answer's memory goes with it.
    std::chrono::milliseconds stall_timeout = std::chrono::seconds(10);
    // The bytes of answers held for clients at once (ANSWER_BUDGET).
    std::size_t answer_budget = 64 * 1024 * 1024;
    // Told when the listener fails for good; by default the runtime is forgotten.
    std::function<void(const ServerTask* task)> on_stopped;
};

// What the listener serves with: the workbench the tools act on, and where the approval prompts
// go (which says when no window shows them).
struct ServerHost {
    workbench::Workbench& bench;
    Emit emit;
};

// Binds 127.0.0.1 on the port of the last start (kept as "mcp-port.dat" in the data folder), or
// on one the system chooses when that is taken or there was none, makes a new token and starts
// serving.
Result<McpRuntime> start(const ServerHost& host, ServerOptions options = {});

// Empties the state when it still holds the runtime of `task`.
void forget_runtime(McpServerState& state, const ServerTask* task);

std::string endpoint(std::uint16_t port);

} // namespace mcp
