// The tool bodies outside tools/. Those whose features are not in this build yet say so as their answer.
#include "mcp/tools.h"

namespace mcp::tools {

namespace {

ToolAnswer not_available(std::string_view tool)
{
    return tool_error(std::string(tool) + " is not available in this build yet");
}

} // namespace

ToolAnswer workspace_health(BrambleyardMcp&, const MemorySpaceParams&)
{
    return not_available("workspace_health");
}

ToolAnswer git_manage(BrambleyardMcp&, const GitParams&)
{
    return not_available("git_manage");
}

} // namespace mcp::tools
