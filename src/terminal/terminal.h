// Terminal sessions: a login shell on a pseudo-terminal per pane, its output streamed as raw
// bytes to the pane's channel, its input, size and end queued through PtyManager.
#pragma once

#include "core/channel.h"
#include "core/fields.h"
#include "core/result.h"
#include "terminal/pty_manager.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace terminal {

// What create_pty takes, with the page's keys.
struct PtyOptions {
    std::string id;
    std::uint16_t rows = 0;
    std::uint16_t cols = 0;
    std::optional<std::string> workdir;
    std::optional<std::string> space_id;
    std::optional<std::string> shell;
    ChannelPtr on_data;
    static constexpr auto table()
    {
        using A = PtyOptions;
        return std::array { fields::field<&A::id>("id"), fields::field<&A::rows>("rows"),
            fields::field<&A::cols>("cols"), fields::field<&A::workdir>("workdir"),
            fields::field<&A::space_id>("spaceId"), fields::field<&A::shell>("shell"),
            fields::field<&A::on_data>("onData") };
    }
};

// Where the shell's agents reach the workbench: the local MCP server, when it runs.
struct AgentEndpoint {
    std::uint16_t port = 0;
    std::string token;
};

// Registers the session and starts it on a thread of its own. Failures to open the terminal
// or start the shell happen later and go to standard error only.
// The shell gets `agent` in its environment, as it was at this moment.
Result<void> create_pty(PtyManager& manager, const std::optional<AgentEndpoint>& agent, PtyOptions options);

// Starts the shell of a pane the page has not shown yet (a restored layout's, while the page
// loads), as create_pty would, keeping its output until the pane's create_pty takes the session
// over: the first create_pty with the same id, workdir and space, no shell, is then answered by
// this session, which is resized to the page's size and sends the kept output first. Any other
// create_pty under the id replaces it as usual. `options.on_data` is not used.
Result<void> start_held_pty(PtyManager& manager, const std::optional<AgentEndpoint>& agent, PtyOptions options);

// Queues bytes for the terminal: "PTY not found" for an unknown id, "sending on a closed
// channel" once the session has ended.
Result<void> write_pty_managed(PtyManager& manager, const std::string& id, std::string data);
// As write_pty_managed, but only while the terminal has taken no write since `writes_seen` (the
// `writes` of its pending line when it was read); else nothing is queued.
Result<void> write_pty_after(PtyManager& manager, const std::string& id, std::string data, std::uint64_t writes_seen);

// How the terminal's program takes its input: a line at a time, or each key as it comes.
// Unknown while no program has the terminal (it has not started yet, or has ended).
enum class LineMode { Canonical, KeyByKey, Unknown };

struct InputLine {
    PendingLine line;
    LineMode mode = LineMode::Unknown;
};

// The terminal's pending line and its line discipline: "PTY not found" for an unknown id.
Result<InputLine> input_line(PtyManager& manager, const std::string& id);

Result<void> resize_pty(PtyManager& manager, const std::string& id, std::uint16_t rows, std::uint16_t cols);
// Ends the session under `id`, if any; the id is free at once.
void kill_pty_managed(PtyManager& manager, const std::string& id);

// The shell's argument list: login shells get "-l", PowerShell gets nothing.
std::vector<std::string> shell_command(const std::string& program);

} // namespace terminal
