// terminals_manage: the panes of a space's layout and input to their terminals. Its row reads
// the layout and resolves the terminal in a turn among the page's quick commands; a change after
// an approval wait is made on a fresh read in a turn taken again, so a change made by someone
// else while the user was deciding is kept.
#include "core/text.h"
#include "mcp/tools.h"
#include "mcp/tools/input_words.h"
#include "mcp/tools/workspace.h"
#include "terminal/terminal.h"
#include "workbench/workbench.h"

#include <algorithm>

namespace mcp::tools {

namespace {

constexpr std::string_view TARGET_NOT_FOUND = "Target terminal not found. Call terminals_manage with action=list first.";
constexpr std::string_view TERMINAL_NOT_FOUND = "Terminal not found.";

bool contains(const std::vector<std::string>& ids, std::string_view id)
{
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

Json optional_text(const std::string& value)
{
    return value.empty() ? Json(nullptr) : Json(value);
}

ToolAnswer list(const ToolCall& call, const Pane& tree)
{
    Json terminals = Json::array();
    for (const auto& id : tree.terminal_ids()) {
        const auto title = spaces::load_text(call.data_dir, spaces::title_key(call.space, id));
        terminals.push_back({ { "id", id }, { "title", title && *title ? **title : std::string("Terminal") } });
    }
    return success_json({ { "terminals", std::move(terminals) }, { "layout", to_json(tree) } });
}

// Splits `target` for the new terminal and saves the layout: the one the row read while the call
// has kept its turn, else (after an approval) the layout as it stands now.
ToolAnswer split_and_save(const ToolCall& call, const Pane* kept, const std::string& target, std::string_view direction,
    const std::string& created, const std::string& title, const std::string& command)
{
    std::optional<Pane> fresh;
    if (!kept) {
        TRY(now, spaces::read_layout(call.data_dir, call.space));
        if (!contains(now.terminal_ids(), target))
            return tool_error(std::string(TARGET_NOT_FOUND));
        fresh = std::move(now);
    }
    const Pane grown = (fresh ? *fresh : *kept).split(target, direction, created);
    const auto given = [](const std::string& value) { return value.empty() ? std::nullopt : std::optional(value); };
    TRY_VOID(save_layout(call, grown, created, given(title), given(command)));
    return success_json({ { "createdTerminalId", created }, { "initialCommand", optional_text(command) },
        { "layout", to_json(grown) }, { "title", optional_text(title) } });
}

ToolAnswer add(const ToolCall& call, const TerminalTarget& named, const TerminalsParams& params)
{
    const auto ids = named.layout.terminal_ids();
    const std::string target = params.target_terminal_id ? *params.target_terminal_id : ids.back();
    if (!contains(ids, target))
        return tool_error(std::string(TARGET_NOT_FOUND));
    const std::string created = unique_id("terminal");
    const std::string direction = params.direction == SplitDirection::Down ? "v" : "h";
    const std::string title = text::trimmed(params.title);
    if (!title.empty()) {
        TRY_VOID(spaces::save_text(call.data_dir, spaces::title_key(call.space, created), title));
    }
    const std::string command = text::trimmed(params.initial_command);
    if (command.empty())
        return split_and_save(call, &named.layout, target, direction, created, title, command);
    return call.ask("Run terminal command", "Open a terminal and run: " + command, [=](const ToolCall& call) {
        return split_and_save(call, nullptr, target, direction, created, title, command);
    });
}

ToolAnswer rename(const ToolCall& call, const std::string& id, const TerminalsParams& params)
{
    const std::string title = text::trimmed(params.title);
    const std::string key = spaces::title_key(call.space, id);
    TRY_VOID(title.empty() ? spaces::remove_key(call.data_dir, key) : spaces::save_text(call.data_dir, key, title));
    TRY_VOID(emit_change(call, { "terminalTitle", call.space, nullptr, id, title, std::nullopt }));
    return success_json({ { "terminal", id }, { "title", title } });
}

// The pane as the user finds it: its title as its header shows it, beside the id, and its space
// when that is not the one on screen.
std::string pane_name(const ToolCall& call, const std::string& id)
{
    const auto stored = spaces::load_text(call.data_dir, spaces::title_key(call.space, id));
    const std::string title = stored && *stored && !(*stored)->empty() ? **stored : std::string("Terminal");
    std::string name = "\"" + title + "\" (" + id + ")";
    const auto& active = call.state().active();
    if (active && *active && **active == call.space)
        return name;
    std::string space_name = call.space;
    if (const auto& list = call.state().spaces())
        for (const auto& entry : *list)
            if (entry.id == call.space)
                space_name = entry.name;
    return name + " in space \"" + space_name + "\"";
}

ToolAnswer close(const ToolCall& call, const std::string& id)
{
    return call.ask("Close terminal", "Close terminal " + pane_name(call, id) + " and stop its running process",
        [id](const ToolCall& call) -> ToolAnswer {
            TRY(fresh, spaces::read_layout(call.data_dir, call.space));
            if (!contains(fresh.terminal_ids(), id))
                return tool_error(std::string(TERMINAL_NOT_FOUND));
            // A space never has an empty layout: the last terminal gives way to a fresh one.
            const Pane rest = fresh.remove(id).value_or(Pane::terminal(unique_id("terminal")));
            TRY_VOID(spaces::remove_key(call.data_dir, spaces::title_key(call.space, id)));
            terminal::kill_pty_managed(call.bench().terminals, id);
            TRY_VOID(save_layout(call, rest));
            return success_json({ { "closedTerminalId", id }, { "layout", to_json(rest) } });
        });
}

// The line the input joins: what sits on the terminal's line already, then the input, so text
// sent earlier without a submit shows with the submit that runs it.
std::string line_with(const terminal::PendingLine& line, std::string_view input)
{
    std::string shown;
    if (line.dropped > 0)
        shown = "[" + std::to_string(line.dropped) + " earlier bytes not shown] ";
    return shown + line.text + std::string(input);
}

ToolAnswer send_input(const ToolCall& call, const std::string& id, const TerminalsParams& params)
{
    if (!params.input || params.input->empty())
        return std::unexpected(ProtocolError { INVALID_PARAMS, "input is required" });
    const bool submit = params.submit.value_or(false);
    std::string input = *params.input;
    TRY(line, terminal::input_line(call.bench().terminals, id));
    // Every input asks, whatever reads the terminal now: text written to it can always become keys
    // of the next program, and the user sees in words what each key will do.
    const auto words = describe_input(input, line.line.text);
    std::vector<std::string> notes = words.keys;
    notes.push_back(submit ? "Then Enter is pressed: the line runs." : "Enter is not pressed after the text.");
    if (words.depends_on_shell)
        notes.emplace_back(DEPENDS_ON_SHELL);
    const auto writes = line.line.writes;
    return call.ask(submit ? "Submit terminal input" : "Send terminal input",
        "Send to terminal " + pane_name(call, id) + ": " + line_with(line.line, input), std::move(notes),
        [id, input, submit, writes](const ToolCall& call) -> ToolAnswer {
            // The line the user approved, or nothing: input that reached the terminal meanwhile
            // would run with it unseen.
            TRY_VOID(terminal::write_pty_after(call.bench().terminals, id, submit ? input + '\r' : input, writes));
            return success_json({ { "sent", true }, { "submitted", submit }, { "terminal", id } });
        });
}

} // namespace

std::expected<TerminalTarget, ToolAnswer> resolve_target(const ToolCall& call, const TerminalsParams& params)
{
    using Stop = std::unexpected<ToolAnswer>;
    auto layout = spaces::read_layout(call.data_dir, call.space);
    if (!layout)
        return Stop(tool_error(std::move(layout.error())));
    TerminalTarget target { std::move(*layout), {} };
    if (params.action == TerminalsAction::List || params.action == TerminalsAction::Add)
        return target;
    auto id = required(params.terminal_id, "terminal_id");
    if (!id)
        return Stop(std::unexpected(std::move(id.error())));
    if (!contains(target.layout.terminal_ids(), *id))
        return Stop(tool_error(std::string(TERMINAL_NOT_FOUND)));
    target.terminal = std::move(*id);
    return target;
}

ToolAnswer terminals_manage(ToolCall& call, const TerminalsParams& params, TerminalTarget& target)
{
    switch (params.action) {
    case TerminalsAction::List:
        return list(call, target.layout);
    case TerminalsAction::Add:
        return add(call, target, params);
    case TerminalsAction::Rename:
        return rename(call, target.terminal, params);
    case TerminalsAction::Close:
        return close(call, target.terminal);
    default:
        return send_input(call, target.terminal, params);
    }
}

} // namespace mcp::tools
