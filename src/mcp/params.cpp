// The tool parameters' field tables and enumerations.
#include "mcp/params.h"

#include <array>

namespace mcp {

namespace {

constexpr std::array<std::string_view, 5> TERMINALS_ACTIONS { "list", "add", "rename", "close", "send_input" };
constexpr std::array<std::string_view, 7> APPS_ACTIONS { "list", "add", "update", "remove", "start", "stop", "logs" };
constexpr std::array<std::string_view, 8> KANBAN_ACTIONS { "get", "get_task", "add_column", "delete_column",
    "add_task", "update_task", "move_task", "delete_task" };
constexpr std::array<std::string_view, 11> GIT_ACTIONS { "status", "diff", "stage", "unstage", "commit", "branches",
    "create_branch", "switch_branch", "delete_branch", "pull", "push" };
constexpr std::array<std::string_view, 5> BROWSER_ACTIONS { "status", "navigate", "back", "forward", "reload" };
constexpr std::array<std::string_view, 2> SPLIT_DIRECTIONS { "right", "down" };

constexpr fields::Enumeration TERMINALS_ACTION { "TerminalsAction", TERMINALS_ACTIONS };
constexpr fields::Enumeration APPS_ACTION { "AppsAction", APPS_ACTIONS };
constexpr fields::Enumeration KANBAN_ACTION { "KanbanAction", KANBAN_ACTIONS };
constexpr fields::Enumeration GIT_ACTION { "GitAction", GIT_ACTIONS };
constexpr fields::Enumeration BROWSER_ACTION { "BrowserAction", BROWSER_ACTIONS };
constexpr fields::Enumeration SPLIT_DIRECTION { "SplitDirection", SPLIT_DIRECTIONS };

} // namespace

const fields::Enumeration& enumeration_of(TerminalsAction) { return TERMINALS_ACTION; }
const fields::Enumeration& enumeration_of(AppsAction) { return APPS_ACTION; }
const fields::Enumeration& enumeration_of(KanbanAction) { return KANBAN_ACTION; }
const fields::Enumeration& enumeration_of(GitAction) { return GIT_ACTION; }
const fields::Enumeration& enumeration_of(BrowserAction) { return BROWSER_ACTION; }
const fields::Enumeration& enumeration_of(SplitDirection) { return SPLIT_DIRECTION; }

} // namespace mcp
