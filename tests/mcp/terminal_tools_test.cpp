#include "mcp/tools/workspace.h"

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

TEST(TerminalTools, InputThatWouldRunAsksFirst)
{
    const struct {
        const char* name;
        std::string input;
        bool submit;
        bool approve;
        bool asks;
        std::optional<std::string> written;
        std::string shown = {}; // the input as the prompt shows it
    } CASES[] = {
        { "spaces, unsubmitted", "   ", false, true, false, "   " },
        { "tab completes, unsubmitted", "ls\t", false, true, false, "ls\t" },
        { "line feed, rejected", "touch m\n", false, false, true, std::nullopt, "touch m\\n" },
        { "carriage return, approved", "ls\r", false, true, true, "ls\r", "ls\\r" },
        { "escape sequence", "\x1b[200~x", false, true, true, "\x1b[200~x", "\\x1b[200~x" },
        { "delete", "a\x7f", false, true, true, "a\x7f", "a\\x7f" },
        { "C1 control", "a\xc2\x9b", false, true, true, "a\xc2\x9b", "a\\u009b" },
        { "C1 range ends", "\xc2\xa0", false, true, false, "\xc2\xa0" },
        { "submitted", "make", true, true, true, "make\r", "make" },
        { "submitted, rejected", "make", true, false, true, std::nullopt, "make" },
    };
    for (const auto& c : CASES) {
        Terminals scratch;
        auto [sender, receiver] = terminal::make_pty_queue();
        scratch.bench.terminals.sessions.emplace("t1", terminal::PtyEntry { std::move(sender) });
        scratch.answer = [&](const ToolScratch::Approval&) { return c.approve; };
        const auto answer = call(scratch, "terminals_manage",
            { { "action", "send_input" }, { "terminal_id", "t1" }, { "input", c.input }, { "submit", c.submit } });
        const auto approvals = scratch.taken_approvals();
        EXPECT_EQ(approvals.size(), c.asks ? 1u : 0u) << c.name;
        if (c.asks) {
            EXPECT_EQ(approvals[0].detail, "Send to terminal \"Terminal\" (t1): " + c.shown) << c.name;
        }
        ASSERT_TRUE(answer.has_value()) << c.name;
        EXPECT_EQ(answer->is_error, !c.written) << c.name << answer->text;
        scratch.bench.terminals.sessions.clear(); // ends the queue
        const auto message = receiver.receive();
        if (c.written) {
            ASSERT_TRUE(message) << c.name;
            EXPECT_EQ(std::get<terminal::PtyWrite>(*message).bytes, *c.written) << c.name;
        } else {
            EXPECT_FALSE(message) << c.name;
        }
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
        EXPECT_TRUE(scratch.taken_approvals().empty());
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
    scratch.answer = [&](const ToolScratch::Approval&) {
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

// A program that reads key by key acts on every key: each input asks while the terminal is not
// canonical, read from the real terminal.
TEST(TerminalTools, EveryInputAsksWhileTheTerminalTakesKeyByKey)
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
    answer_json(send("stty -icanon; echo K$((1+1))B"));
    EXPECT_TRUE(scratch.taken_approvals().empty());
    ASSERT_TRUE(terminal::write_pty_managed(terminals, "t1", "\n"));
    ASSERT_TRUE(eventually([&] { return mode() == terminal::LineMode::KeyByKey; }));
    ASSERT_TRUE(eventually([&] { return channel->joined().find("K2B") != std::string::npos; }));

    scratch.answer = [](const ToolScratch::Approval&) { return false; };
    EXPECT_EQ(tool_error_text(send("y")), "The user rejected this action");
    auto approvals = scratch.taken_approvals();
    ASSERT_EQ(approvals.size(), 1u);
    EXPECT_EQ(approvals[0].title, "Submit terminal input");
    EXPECT_EQ(approvals[0].detail, "Send to terminal \"Terminal\" (t1): y");
    scratch.answer = [](const ToolScratch::Approval&) { return true; };
    answer_json(send("stty icanon; echo C$((2+2))D"));
    EXPECT_EQ(scratch.taken_approvals().size(), 1u);
    ASSERT_TRUE(terminal::write_pty_managed(terminals, "t1", "\n"));
    ASSERT_TRUE(eventually([&] { return mode() == terminal::LineMode::Canonical; }));
    ASSERT_TRUE(eventually([&] { return channel->joined().find("C4D") != std::string::npos; }));
    answer_json(send("y"));
    EXPECT_TRUE(scratch.taken_approvals().empty());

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
