// Command handlers of the terminal sessions.
#include "terminal/commands.h"

#include "mcp/control.h"
#include "terminal/terminal.h"
#include "workbench/workbench.h"

namespace cmd {

Result<void> create_pty(workbench::Workbench& bench, const terminal::PtyOptions& options)
{
    std::optional<terminal::AgentEndpoint> agent;
    if (auto access = mcp::running_access(bench.mcp_server))
        agent = terminal::AgentEndpoint { access->port, std::move(access->token) };
    return terminal::create_pty(bench.terminals, agent, options);
}

Result<void> write_pty(workbench::Workbench& bench, const WritePtyArgs& args)
{
    return terminal::write_pty_managed(bench.terminals, args.id, args.data);
}

Result<void> resize_pty(workbench::Workbench& bench, const ResizePtyArgs& args)
{
    return terminal::resize_pty(bench.terminals, args.id, args.rows, args.cols);
}

Result<void> kill_pty(workbench::Workbench& bench, const PtyArgs& args)
{
    terminal::kill_pty_managed(bench.terminals, args.id);
    return {};
}

} // namespace cmd
