// The workbench: named references to the shared state objects, the data folder and the event
// sink, built once at start-up. The page's commands and the agents' tools reach the features
// through it; each feature function takes only the pieces it needs.
#pragma once

#include "core/events.h"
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
namespace memory_bridge {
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
    memory_bridge::MemoryRegistry& memory;
    stt::SttManager& voice;
    screenshot::ScreenshotState& screenshots;
    kanban::Boards& boards;
    // The application-data folder, or why there is none (no HOME); never created here.
    Result<std::filesystem::path> data_dir;
    EventSink emit;
    // What a saved board is mirrored into.
    kanban::Mirror kanban_mirror;
};

} // namespace workbench
