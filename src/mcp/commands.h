// Command handlers of the agent control server's switch and approvals, and their records.
#pragma once

#include "core/fields.h"
#include "core/json.h"
#include "core/result.h"
#include "mcp/server.h"

#include <array>
#include <string>

namespace dispatch {
struct Caller;
}
namespace shell {
class App;
}
namespace workbench {
struct Workbench;
}

namespace mcp {

// The listener of the application: on its run time's I/O threads, over its workbench, with its
// windows' events.
ServerHost host_of(shell::App& app);

} // namespace mcp

namespace cmd {

struct SetMcpEnabledArgs {
    bool enabled = false;
    static constexpr auto table() { return std::array { fields::field<&SetMcpEnabledArgs::enabled>("enabled") }; }
};

struct ResolveApprovalArgs {
    std::string id;
    bool approved = false;
    static constexpr auto table()
    {
        return std::array { fields::field<&ResolveApprovalArgs::id>("id"),
            fields::field<&ResolveApprovalArgs::approved>("approved") };
    }
};

Result<Json> set_mcp_enabled(shell::App& app, const SetMcpEnabledArgs& args);
Result<Json> get_mcp_server_info(workbench::Workbench& bench);
Result<bool> resolve_mcp_approval(const dispatch::Caller& caller, const ResolveApprovalArgs& args);

} // namespace cmd
