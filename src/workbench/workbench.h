// The workbench: named references to the shared state objects, the data folder and the event
// sink, built once at start-up. The page's commands and the agents' tools reach the features
// through it; each feature function takes only the pieces it needs.
#pragma once

#include "core/events.h"
#include "core/lanes.h"
#include "core/result.h"
#include "kanban/kanban.h"

#include <filesystem>
#include <functional>
#include <string_view>

namespace apps {
struct ProcessManager;
}
namespace mcp {
struct McpServerState;
struct ApprovalBroker;
}
namespace memory {
struct MemoryRegistry;
}
namespace screenshot {
struct ScreenshotState;
}
namespace stt {
struct SttManager;
}
namespace terminal {
struct PtyManager;
}

namespace workbench {

struct Workbench {
    terminal::PtyManager& terminals;
    apps::ProcessManager& apps;
    mcp::McpServerState& mcp_server;
    mcp::ApprovalBroker& approvals;
    memory::MemoryRegistry& memory;
    stt::SttManager& voice;
    screenshot::ScreenshotState& screenshots;
    // The application-data folder, or why there is none (no HOME); never created here.
    Result<std::filesystem::path> data_dir;
    EventSink emit;
    // What a saved board is mirrored into.
    kanban::Mirror kanban_mirror;
    // Queues work in one of the page's lanes (lanes::path_lane, lanes::space_lane), so the agents'
    // tools run behind the page's commands on the same resource; none runs it at once.
    lanes::Runner run_in_lane;
    // A turn in the page's ordered lane of quick commands (terminals, store, Kanban, launchers),
    // so an agent's tool on them runs in order with the page's commands; none holds nothing.
    lanes::TurnTaker take_turn;
};

} // namespace workbench
