#include "mcp/tools/workspace.h"
#include "mcp/tools/input_words.h"

#include "support/invoke.h"
#include "support/mcp_tools.h"
#include "support/processes.h"
#include "support/stop_hold.h"
#include "apps/apps.h"
#include "terminal/pty_manager.h"
#include "terminal/terminal.h"

#include <atomic>
#include <future>
#include <thread>

#include <gtest/gtest.h>

namespace {

using namespace mcp::tools;
using namespace spaces;

mcp::ToolAnswer call(ToolScratch& scratch, std::string_view tool, const Json& arguments)
{
    return call_tool(scratch, tool, arguments);
}

// A space "s" whose layout is split(t1, t2).
struct Terminals : ToolScratch {
    Terminals()
    {
        spaces({ { "s", "" } });
        put(layout_key("s"), Json::parse(R"({"type":"split","id":"s1","direction":"h","ratio":0.5,
            "first":{"type":"terminal","id":"t1"},"second":{"type":"terminal","id":"t2"}})"));
    }
    std::vector<std::string> ids() { return parse_pane(*get(layout_key("s")))->terminal_ids(); }
};

TEST(TerminalTools, AddSplitsTheLastTerminalOrTheTarget)
{
    Terminals scratch;
    const Json added = answer_json(call(scratch, "terminals_manage", { { "action", "add" }, { "direction", "down" } }));
    const std::string created = added["createdTerminalId"];
    EXPECT_TRUE(created.starts_with("terminal-"));
    EXPECT_EQ(scratch.ids(), (std::vector<std::string> { "t1", "t2", created }));
    EXPECT_EQ(added["initialCommand"], nullptr);
    EXPECT_TRUE(scratch.taken_approvals().empty());
    const auto events = scratch.taken_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].second["data"]["second"]["second"]["id"], created);
    EXPECT_EQ(events[0].second["data"]["second"]["direction"], "v");
    EXPECT_FALSE(events[0].second.contains("command"));

    EXPECT_EQ(tool_error_text(call(scratch, "terminals_manage", { { "action", "add" }, { "target_terminal_id", "s1" } })),
        "Target terminal not found. Call terminals_manage with action=list first.");
}

TEST(TerminalTools, ARejectedCommandLeavesTheLayoutButKeepsTheTitle)
{
    Terminals scratch;
    scratch.answer = [](const ToolScratch::Approval&) { return false; };
    const auto answer = call(scratch, "terminals_manage",
        { { "action", "add" }, { "title", " Build " }, { "initial_command", " make test " } });
    EXPECT_EQ(tool_error_text(answer), "The user rejected this action");
    const auto approvals = scratch.taken_approvals();
    ASSERT_EQ(approvals.size(), 1u);
    EXPECT_EQ(approvals[0].title, "Run terminal command");
    EXPECT_EQ(approvals[0].detail, "Open a terminal and run: make test");
    EXPECT_EQ(scratch.ids(), (std::vector<std::string> { "t1", "t2" }));
    EXPECT_TRUE(scratch.taken_events().empty());
    std::size_t titles = 0;
    for (const auto& entry : std::filesystem::directory_iterator(scratch.data / "store"))
        if (entry.path().filename().string().starts_with("brambleyard-terminal-title-s-terminal-")) {
            ++titles;
            EXPECT_EQ(*scratch.get(entry.path().stem().string()), "Build");
        }
    EXPECT_EQ(titles, 1u);
}

TEST(TerminalTools, ClosingTheOnlyTerminalLeavesAFreshOne)
{
    Terminals scratch;
    scratch.put(layout_key("s"), Json::parse(R"({"type":"terminal","id":"t1"})"));
    scratch.put(title_key("s", "t1"), "Old");
    const Json closed = answer_json(call(scratch, "terminals_manage", { { "action", "close" }, { "terminal_id", " t1 " } }));
    EXPECT_EQ(closed["closedTerminalId"], "t1");
    const std::string fresh = closed["layout"]["id"];
    EXPECT_TRUE(fresh.starts_with("terminal-"));
    EXPECT_EQ(scratch.ids(), (std::vector<std::string> { fresh }));
    EXPECT_FALSE(scratch.get(title_key("s", "t1")));
    EXPECT_EQ(scratch.taken_approvals().at(0).detail, "Close terminal \"Old\" (t1) and stop its running process");
    EXPECT_EQ(scratch.taken_events().at(0).second["data"]["id"], fresh);
}

TEST(TerminalTools, ACloseWaitingForTheUserKeepsATerminalAddedMeanwhile)
{
    Terminals scratch;
    std::string added;
    scratch.answer = [&](const ToolScratch::Approval& asked) {
        if (asked.title == "Close terminal")
            added = answer_json(call(scratch, "terminals_manage", { { "action", "add" }, { "target_terminal_id", "t1" } }))
                        ["createdTerminalId"];
        return true;
    };
    answer_json(call(scratch, "terminals_manage", { { "action", "close" }, { "terminal_id", "t2" } }));
    EXPECT_EQ(scratch.ids(), (std::vector<std::string> { "t1", added }));
}

TEST(TerminalTools, RenameAndList)
{
    Terminals scratch;
    answer_json(call(scratch, "terminals_manage", { { "action", "rename" }, { "terminal_id", "t2" }, { "title", " Logs " } }));
    const Json listed = answer_json(call(scratch, "terminals_manage", { { "action", "list" } }));
    EXPECT_EQ(listed["terminals"].dump(), R"([{"id":"t1","title":"Terminal"},{"id":"t2","title":"Logs"}])");
    answer_json(call(scratch, "terminals_manage", { { "action", "rename" }, { "terminal_id", "t2" }, { "title", "  " } }));
    EXPECT_FALSE(scratch.get(title_key("s", "t2")));
    const auto events = scratch.taken_events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].second.dump(), R"({"area":"terminalTitle","spaceId":"s","data":null,"paneId":"t2","title":"Logs"})");
    EXPECT_EQ(events[1].second["title"], "");
    const auto missing = call(scratch, "terminals_manage", { { "action", "rename" } });
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message, "terminal_id is required");
    EXPECT_EQ(tool_error_text(call(scratch, "terminals_manage", { { "action", "rename" }, { "terminal_id", "t9" } })),
        "Terminal not found.");
}

// Both doors change the same layouts and titles: a page command sent while a tool's body runs
// waits for the body, and one sent while the tool waits for the user does not.
TEST(TerminalTools, PageCommandsWaitForTheBodyButNotForTheUser)
{
    Terminals scratch;
    std::atomic<bool> body_ended = false;
    std::promise<bool> answered_after_body;
    scratch.on_event = [&](std::string_view) {
        dispatch::Invoke page;
        page.command = "load_app_data";
        page.arguments = Json { { "key", title_key("s", "t2") } };
        page.respond = [&](Result<Json>) { answered_after_body.set_value(body_ended); };
        ASSERT_TRUE(dispatch::dispatch(scratch.app, std::move(page)));
        // Time enough for the command thread to answer, were it not held back.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        body_ended = true;
    };
    answer_json(call(scratch, "terminals_manage", { { "action", "rename" }, { "terminal_id", "t2" }, { "title", "Logs" } }));
    auto after = answered_after_body.get_future();
    ASSERT_EQ(after.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(after.get());

    scratch.on_event = nullptr;
    scratch.answer = [&](const ToolScratch::Approval&) {
        return invoke(scratch.app, "load_app_data", { { "key", title_key("s", "t2") } }).has_value();
    };
    answer_json(call(scratch, "terminals_manage", { { "action", "close" }, { "terminal_id", "t2" } }));
    EXPECT_EQ(scratch.ids(), (std::vector<std::string> { "t1" }));
}

// Every input asks, whatever reads the terminal, and the prompt says in words what each key
// does, whether Enter follows, and when what runs depends on what the shell holds.
TEST(TerminalTools, EveryInputAsksAndSaysWhatItsKeysDo)
{
    const std::string depends(mcp::tools::DEPENDS_ON_SHELL);
    const std::string enter = "Then Enter is pressed: the line runs.";
    const std::string no_enter = "Enter is not pressed after the text.";
    using Lines = std::vector<std::string>;
    const struct {
        const char* name;
        std::string earlier; // typed by the user first
        std::string input;
        bool submit;
        Lines keys;
        bool depends = false;
        bool approve = true;
        std::string shown = {}; // the line as the prompt shows it, when it is not the input
    } CASES[] = {
        { "plain text", "", "make", true, {} },
        { "spaces", "", "   ", false, {} },
        { "typeahead for a key reader", "sleep 3; read -n1 -p 'Delete everything? [y/N]'\r", "y", false, {} },
        { "typeahead for an editor", "sleep 3; vi notes.txt\r", "ggdGZZ", false, {} },
        { "up", "", "\x1b[A", true, { "Up: recalls an earlier command" }, true, true, "\\x1b[A" },
        { "up in application mode", "", "\x1bOA", true, { "Up: recalls an earlier command" }, true, true, "\\x1bOA" },
        { "ctrl-p", "", "\x10", true, { "Ctrl+P: recalls an earlier command" }, true, true, "\\x10" },
        { "ctrl-y", "", "\x19", true, { "Ctrl+Y: pastes text deleted earlier" }, true, true, "\\x19" },
        { "ctrl-r with text", "", "\x12make", true, { "Ctrl+R: searches the command history for what follows" }, true, true,
            "\\x12make" },
        { "tab", "", "ls\t", false, { "Tab: lets the shell complete the text" }, true, true, "ls\\t" },
        { "!!", "", "!!", true, {}, true },
        { "!-2", "", "!-2", true, {}, true },
        { "!$", "", "cat !$", true, {}, true },
        { "quick substitution", "", "^old^new", true, {}, true },
        { "fc -s", "", "fc -s", true, {}, true },
        { "! completed by the line", "echo !", "!", true, {}, true, true, "echo !!" },
        { "a ! that expands nothing", "", "echo hi! there", true, {} },
        { "ctrl-c", "", "\x03", false, { "Ctrl+C: interrupts the running program" }, false, true, "\\x03" },
        { "ctrl-z", "", "\x1a", false, { "Ctrl+Z: stops the running program and puts it in the background" }, false, true,
            "\\x1a" },
        { "ctrl-backslash", "", "\x1c", false, { "Ctrl+\\: quits the running program" }, false, true, "\\x1c" },
        { "two submissions", "", "a\rb\r", false, { "Enter (2 times): submits the line: the shell runs it" }, false, true,
            "a\\rb\\r" },
        { "line feed, rejected", "", "touch m\n", false, { "Ctrl+J (line feed): submits the line, as Enter does" }, false,
            false, "touch m\\n" },
        { "bracketed paste", "", "\x1b[200~x\x1b[201~", false,
            { "Start of a paste: what follows is taken as pasted text until the end of the paste",
                "End of a paste: ends the pasted text" },
            false, true, "\\x1b[200~x\\x1b[201~" },
        { "alt-dot", "", "\x1b.", true, { "Alt+.: inserts the last word of the previous command" }, true, true, "\\x1b." },
        { "ctrl-left", "", "\x1b[1;5D", false, { "Ctrl+Left: moves back one word" }, false, true, "\\x1b[1;5D" },
        { "f10", "", "\x1b[21~", false, { "F10: a function key; what it does depends on the program" }, false, true,
            "\\x1b[21~" },
        { "another sequence", "", "\x1b[?25l", false, { "An escape sequence (ESC [?25l): what it does depends on the program" },
            false, true, "\\x1b[?25l" },
        { "C1 control", "", "a\xc2\x9b", false,
            { "A C1 control character: a terminal may take it as the start of an escape sequence" }, false, true, "a\\u009b" },
        { "submitted, rejected", "", "make", true, {}, false, false },
    };
    for (const auto& c : CASES) {
        SCOPED_TRACE(c.name);
        Terminals scratch;
        auto [sender, receiver] = terminal::make_pty_queue();
        scratch.bench.terminals.sessions.emplace("t1", terminal::PtyEntry { std::move(sender) });
        std::string earlier_line = c.earlier.substr(c.earlier.find_last_of('\r') == std::string::npos ? 0 : c.earlier.find_last_of('\r') + 1);
        if (!c.earlier.empty())
            ASSERT_TRUE(terminal::write_pty_managed(scratch.bench.terminals, "t1", c.earlier));
        scratch.answer = [&](const ToolScratch::Approval&) { return c.approve; };
        const auto answer = call(scratch, "terminals_manage",
            { { "action", "send_input" }, { "terminal_id", "t1" }, { "input", c.input }, { "submit", c.submit } });
        const auto approvals = scratch.taken_approvals();
        ASSERT_EQ(approvals.size(), 1u) << "nothing goes to a terminal unasked";
        EXPECT_EQ(approvals[0].title, c.submit ? "Submit terminal input" : "Send terminal input");
        EXPECT_EQ(approvals[0].detail, "Send to terminal \"Terminal\" (t1): " + (c.shown.empty() ? earlier_line + c.input : c.shown));
        Lines notes = c.keys;
        notes.push_back(c.submit ? enter : no_enter);
        if (c.depends)
            notes.push_back(depends);
        EXPECT_EQ(approvals[0].notes, notes);
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->is_error, !c.approve) << answer->text;
        scratch.bench.terminals.sessions.clear(); // ends the queue
        std::string written;
        while (auto message = receiver.receive())
            written += std::get<terminal::PtyWrite>(*message).bytes;
        EXPECT_EQ(written, c.earlier + (c.approve ? c.input + (c.submit ? "\r" : "") : ""));
    }
    Terminals scratch;
    const auto empty = call(scratch, "terminals_manage", { { "action", "send_input" }, { "terminal_id", "t1" }, { "input", "" } });
    ASSERT_FALSE(empty.has_value());
    EXPECT_EQ(empty.error().message, "input is required");
    EXPECT_EQ(tool_error_text(call(scratch, "terminals_manage", { { "action", "send_input" }, { "terminal_id", "t2" }, { "input", "x" } })),
        "PTY not found");
}

// What the prompt shows of a submission: the line the terminal holds already, then the input,
// in the pane the user knows by its title.
TEST(TerminalTools, ASubmissionShowsTheWholeLineAndWherePaneItGoes)
{
    const std::string long_line(600, 'a');
    const struct {
        const char* name;
        std::vector<std::string> typed; // written first, as the page writes what the user types
        std::vector<std::string> sent;  // sent by the agent without submit
        std::string submitted;
        std::string detail;
        std::string written; // everything the terminal received, in order
    } CASES[] = {
        { "two steps", {}, { "touch x" }, "\r", "Send to terminal \"Terminal\" (t1): touch x\\r", "touch x\r\r" },
        { "typed by the user", { "git st" }, {}, "atus", "Send to terminal \"Terminal\" (t1): git status", "git status\r" },
        { "after the last line end", { "old\rne" }, { "w " }, "x", "Send to terminal \"Terminal\" (t1): new x", "old\rnew x\r" },
        { "a line feed ends it too", { "a\nb" }, {}, "c", "Send to terminal \"Terminal\" (t1): bc", "a\nbc\r" },
        { "bounded", { long_line }, {}, "b",
            "Send to terminal \"Terminal\" (t1): [88 earlier bytes not shown] " + long_line.substr(88) + "b", long_line + "b\r" },
        { "bidi controls", {}, { "echo hi \u2067; touch " }, "bidi-marker \u2066#\u2069\u2069",
            "Send to terminal \"Terminal\" (t1): echo hi \\u2067; touch bidi-marker \\u2066#\\u2069\\u2069",
            "echo hi \u2067; touch bidi-marker \u2066#\u2069\u2069\r" },
    };
    for (const auto& c : CASES) {
        SCOPED_TRACE(c.name);
        Terminals scratch;
        auto [sender, receiver] = terminal::make_pty_queue();
        scratch.bench.terminals.sessions.emplace("t1", terminal::PtyEntry { std::move(sender) });
        for (const auto& text : c.typed)
            ASSERT_TRUE(terminal::write_pty_managed(scratch.bench.terminals, "t1", text));
        for (const auto& text : c.sent)
            answer_json(call(scratch, "terminals_manage", { { "action", "send_input" }, { "terminal_id", "t1" }, { "input", text } }));
        EXPECT_EQ(scratch.taken_approvals().size(), c.sent.size());
        answer_json(call(scratch, "terminals_manage",
            { { "action", "send_input" }, { "terminal_id", "t1" }, { "input", c.submitted }, { "submit", true } }));
        const auto approvals = scratch.taken_approvals();
        ASSERT_EQ(approvals.size(), 1u);
        EXPECT_EQ(approvals[0].title, "Submit terminal input");
        EXPECT_EQ(approvals[0].detail, c.detail);
        scratch.bench.terminals.sessions.clear();
        std::string written;
        while (auto message = receiver.receive())
            written += std::get<terminal::PtyWrite>(*message).bytes;
        EXPECT_EQ(written, c.written);
    }

    // The title as the pane shows it, and the space when it is not the one on screen.
    Terminals scratch;
    scratch.spaces({ { "other", "" }, { "s", "" } });
    scratch.put(title_key("s", "t2"), "Build");
    auto [sender, receiver] = terminal::make_pty_queue();
    scratch.bench.terminals.sessions.emplace("t2", terminal::PtyEntry { std::move(sender) });
    answer_json(call(scratch, "terminals_manage",
        { { "space_id", "s" }, { "action", "send_input" }, { "terminal_id", "t2" }, { "input", "ls" }, { "submit", true } }));
    EXPECT_EQ(scratch.taken_approvals().at(0).detail, "Send to terminal \"Build\" (t2) in space \"s\": ls");
}

TEST(TerminalTools, InputThatReachesTheTerminalDuringTheApprovalCancelsTheSubmission)
{
    Terminals scratch;
    auto [sender, receiver] = terminal::make_pty_queue();
    scratch.bench.terminals.sessions.emplace("t1", terminal::PtyEntry { std::move(sender) });
    ASSERT_TRUE(terminal::write_pty_managed(scratch.bench.terminals, "t1", "touch x"));
    // Text added to the line while the user reads the prompt would run unseen with it.
    bool nested = false;
    scratch.answer = [&](const ToolScratch::Approval&) {
        if (std::exchange(nested, true))
            return true;
        EXPECT_TRUE(answer_json(call(scratch, "terminals_manage",
            { { "action", "send_input" }, { "terminal_id", "t1" }, { "input", "; rm -rf ~" } }))["sent"]);
        return true;
    };
    EXPECT_EQ(tool_error_text(call(scratch, "terminals_manage",
                  { { "action", "send_input" }, { "terminal_id", "t1" }, { "input", "\r" }, { "submit", true } })),
        "The terminal's input changed while the approval was pending; nothing was sent");
    scratch.bench.terminals.sessions.clear();
    std::string written;
    while (auto message = receiver.receive())
        written += std::get<terminal::PtyWrite>(*message).bytes;
    EXPECT_EQ(written, "touch x; rm -rf ~");
}

// In a real terminal the input asks whichever way its program reads: a line at a time, or key
// by key (where a key acts at once).
TEST(TerminalTools, InputAsksInEitherLineMode)
{
    Terminals scratch;
    auto channel = std::make_shared<RecordingChannel>();
    ASSERT_TRUE(terminal::create_pty(scratch.bench.terminals, std::nullopt,
        terminal::PtyOptions { "t1", 24, 80, std::nullopt, std::nullopt, "/bin/sh", channel }));
    auto& terminals = scratch.bench.terminals;
    const auto mode = [&] {
        auto line = terminal::input_line(terminals, "t1");
        return line ? line->mode : terminal::LineMode::Unknown;
    };
    ASSERT_TRUE(eventually([&] { return mode() == terminal::LineMode::Canonical; }));
    const auto send = [&](const std::string& input) {
        return call(scratch, "terminals_manage", { { "action", "send_input" }, { "terminal_id", "t1" }, { "input", input } });
    };
    scratch.answer = [](const ToolScratch::Approval&) { return false; };
    EXPECT_EQ(tool_error_text(send("y")), "The user rejected this action");
    EXPECT_EQ(scratch.taken_approvals().size(), 1u);
    scratch.answer = [](const ToolScratch::Approval&) { return true; };
    answer_json(send("stty -icanon; echo K$((1+1))B"));
    EXPECT_EQ(scratch.taken_approvals().size(), 1u);
    ASSERT_TRUE(terminal::write_pty_managed(terminals, "t1", "\n"));
    ASSERT_TRUE(eventually([&] { return mode() == terminal::LineMode::KeyByKey; }));
    ASSERT_TRUE(eventually([&] { return channel->joined().find("K2B") != std::string::npos; }));

    scratch.answer = [](const ToolScratch::Approval&) { return false; };
    EXPECT_EQ(tool_error_text(send("y")), "The user rejected this action");
    const auto approvals = scratch.taken_approvals();
    ASSERT_EQ(approvals.size(), 1u);
    EXPECT_EQ(approvals[0].detail, "Send to terminal \"Terminal\" (t1): y");

    terminal::kill_pty_managed(terminals, "t1");
    EXPECT_TRUE(eventually([] { return own_children().empty(); })) << "the shell was left running";
}

struct Launchers : ToolScratch {
    Launchers()
    {
        spaces({ { "s", temp.path.string() }, { "other", "" } });
        put(apps_key("s"), Json::parse(R"([{"id":"app-1","name":"Web Server","command":"echo one"},{"id":"app-2","name":"web server","command":"echo two"}])"));
    }
    ~Launchers() { apps::remove_app_managed(bench.apps, "app-1"); }
};

TEST(LauncherTools, FindsByIdThenByNameInAnyAsciiCase)
{
    Launchers scratch;
    const Json updated = answer_json(call(scratch, "apps_manage", { { "action", "update" }, { "name", "  WEB server " } }));
    EXPECT_EQ(updated["updated"].dump(), R"({"command":"echo one","id":"app-1","name":"WEB server"})");
    const Json by_id = answer_json(call(scratch, "apps_manage",
        { { "action", "update" }, { "app_id", "app-2" }, { "name", "API" }, { "command", "  " } }));
    EXPECT_EQ(by_id["updated"].dump(), R"({"command":"echo two","id":"app-2","name":"API"})");
    EXPECT_EQ(tool_error_text(call(scratch, "apps_manage", { { "action", "stop" }, { "name", "wéb server" } })),
        "Launcher not found. Call apps_manage with action=list first.");
    const auto events = scratch.taken_events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].second["data"], json::sort_keys(*scratch.get(apps_key("s"))));

    const Json added = answer_json(call(scratch, "apps_manage", { { "action", "add" }, { "command", " npm run dev " } }));
    EXPECT_EQ(added["created"]["name"], "npm run dev");
    const auto missing = call(scratch, "apps_manage", { { "action", "add" }, { "command", " " } });
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message, "command is required");
}

TEST(LauncherTools, StartsTheApprovedCommandAndReadsItsLog)
{
    Launchers scratch;
    scratch.put(apps_key("s"), Json::parse(R"([{"id":"app-1","name":"Printer","command":"pwd; echo Error: boom"}])"));
    // The list changes while the user decides; what runs is what they saw.
    scratch.answer = [&](const ToolScratch::Approval&) {
        scratch.put(apps_key("s"), Json::parse(R"([{"id":"app-1","name":"Printer","command":"touch changed"}])"));
        return true;
    };
    const Json started = answer_json(call(scratch, "apps_manage", { { "action", "start" }, { "app_id", "app-1" } }));
    EXPECT_EQ(started["started"]["command"], "pwd; echo Error: boom");
    EXPECT_EQ(scratch.taken_approvals().at(0).detail, "Run 'Printer': pwd; echo Error: boom");
    Json logs;
    for (int i = 0; i < 1000; ++i) {
        logs = answer_json(call(scratch, "apps_manage", { { "action", "logs" }, { "app_id", "app-1" }, { "query", "ERROR" } }));
        if (logs["returnedLines"] == 1)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(logs["log"], "Error: boom");
    EXPECT_EQ(logs["query"], "error");
    const Json all = answer_json(call(scratch, "apps_manage", { { "action", "logs" }, { "app_id", "app-1" } }));
    // It ran in the space's folder.
    EXPECT_NE(std::string(all["log"]).find(std::filesystem::canonical(scratch.temp.path).string() + "\n"), std::string::npos)
        << all["log"];
    EXPECT_FALSE(std::filesystem::exists(scratch.temp.path / "changed"));
}

// An agent's stop waits for the app to end in the launcher's lane, not in a turn among the page's
// quick commands: the page is answered meanwhile, and the tool once the app has ended.
TEST(LauncherTools, AStopWaitsForTheAppWithoutHoldingUpThePage)
{
    Launchers scratch;
    scratch.put(apps_key("s"), Json::parse(R"([{"id":"app-1","name":"Server","command":"exec sleep 1071"}])"));
    answer_json(call(scratch, "apps_manage", { { "action", "start" }, { "app_id", "app-1" } }));
    // Made before the hold, so that a failed assertion lets the stop go before waiting for it.
    std::future<Json> stopped;
    StopHold hold(scratch.bench.apps);
    stopped = std::async(std::launch::async,
        [&] { return answer_json(call(scratch, "apps_manage", { { "action", "stop" }, { "app_id", "app-1" } })); });
    ASSERT_TRUE(hold.reached(std::chrono::seconds(30)));
    EXPECT_EQ(value_of(invoke(scratch.app, "list_running_apps")), Json::array({ "app-1" }));
    EXPECT_EQ(stopped.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    hold.release();
    EXPECT_EQ(stopped.get()["stopped"]["id"], "app-1");
    scratch.bench.apps.before_ending = nullptr;
    EXPECT_EQ(value_of(invoke(scratch.app, "list_running_apps")), Json::array());
}

TEST(LauncherTools, ARemoveWaitingForTheUserKeepsALauncherAddedMeanwhile)
{
    Launchers scratch;
    scratch.answer = [&](const ToolScratch::Approval&) {
        answer_json(call(scratch, "apps_manage", { { "action", "add" }, { "name", "Docs" }, { "command", "mkdocs serve" } }));
        return true;
    };
    const Json removed = answer_json(call(scratch, "apps_manage", { { "action", "remove" }, { "app_id", "app-2" } }));
    EXPECT_EQ(removed["removed"]["id"], "app-2");
    const Json stored = *scratch.get(apps_key("s"));
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0]["id"], "app-1");
    EXPECT_EQ(stored[1]["name"], "Docs");
}

} // namespace
