// The agents' workspace tools against the features they call: git_manage status through the MCP
// protocol layer (tools/call as the server answers it, without HTTP) on a 20,000-file repository
// against git::status called directly, and kanban_manage add_task on a 1,000-task board against a
// direct load, parse, append, write and save_kanban_board. Each round runs both, ours first in
// even rounds and the anchor first in odd ones, so neither always gets the warmer caches.
// Run by hand: build/mcp_tools_bench
#include "git/git.h"
#include "kanban/kanban.h"
#include "mcp/protocol.h"
#include "mcp/router.h"
#include "mcp/tools/repository.h"
#include "mcp/tools/workspace.h"
#include "shell/builder.h"
#include "shell/headless.h"
#include "startup/run.h"
#include "store/store.h"
#include "sys/process.h"
#include "workbench/workbench.h"

#include "timing.h"

#include <cstdio>
#include <cstdlib>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
constexpr int ROUNDS = 11;
constexpr int FILES = 20000;
constexpr int TASKS = 1000;

void run_or_die(const fs::path& folder, const std::string& script)
{
    sys::SpawnOptions options;
    options.argv = { "/bin/sh", "-ec", script };
    options.environment = sys::environment_with({});
    options.cwd = folder;
    const auto output = sys::run_captured(options);
    if (!output || !output->status.success()) {
        std::fprintf(stderr, "setup failed: %s\n%s\n", script.c_str(), output ? output->err.c_str() : output.error().c_str());
        std::exit(1);
    }
}

template <class Ours, class Anchor>
void compare(const char* what, Ours&& ours, Anchor&& anchor, double goal)
{
    std::vector<double> mine;
    std::vector<double> theirs;
    const auto timed = [](auto& work, std::vector<double>& into) {
        const auto start = std::chrono::steady_clock::now();
        work();
        into.push_back(elapsed_ms(start));
    };
    for (int round = 0; round < ROUNDS; ++round) {
        if (round % 2 == 0) {
            timed(ours, mine);
            timed(anchor, theirs);
        } else {
            timed(anchor, theirs);
            timed(ours, mine);
        }
    }
    std::printf("%s\n", what);
    const double a = print_rounds("  tool through MCP", mine);
    const double b = print_rounds("  direct", theirs);
    std::printf("  ratio of medians %.3fx (goal <= %.2fx)\n\n", a / b, goal);
}

Json call(mcp::BrambleyardMcp& handler, std::string_view tool, Json arguments)
{
    const Json body = { { "jsonrpc", "2.0" }, { "id", 1 }, { "method", "tools/call" },
        { "params", { { "name", tool }, { "arguments", std::move(arguments) } } } };
    auto message = mcp::read_message(body);
    Json answer = mcp::answer(handler, *message);
    if (answer["result"].value("isError", false)) {
        std::fprintf(stderr, "%s failed: %s\n", std::string(tool).c_str(), answer["result"]["content"][0]["text"].get<std::string>().c_str());
        std::exit(1);
    }
    return answer;
}

} // namespace

int main()
{
    // A benchmark never hangs: after ten minutes it says so and stops.
    std::thread([] {
        std::this_thread::sleep_for(std::chrono::minutes(10));
        std::fprintf(stderr, "mcp_tools_bench: gave up after 10 minutes\n");
        std::_Exit(2);
    }).detach();

    char pattern[] = "/tmp/bry-mcp-bench-XXXXXX";
    const fs::path root = mkdtemp(pattern);
    const fs::path repo = root / "repo";
    const fs::path data = root / "data";
    fs::create_directories(repo);
    std::printf("setting up %d files ...\n", FILES);
    run_or_die(repo,
        "git init -q -b main && git config user.name Bench && git config user.email bench@example.invalid && "
        "for d in $(seq 0 199); do mkdir -p d$d; (cd d$d && seq 0 99 | sed 's/$/.txt/' | xargs touch); done && "
        "git add . && git commit -q -m base && for d in $(seq 0 9); do echo x >> d$d/1.txt; done && touch new.txt");

    shell::HeadlessApp app { data };
    shell::Builder builder;
    startup::configure(builder);
    builder.install(app);
    auto& bench = app.workbench();
    const Json space = { { "id", "bench" }, { "name", "Bench" }, { "hue", 1 }, { "pinned", false }, { "workdir", repo.string() } };
    if (!store::save_store(data, "brambleyard-spaces", Json::array({ space }).dump())
        || !store::save_store(data, "brambleyard-active-space", "\"bench\"")) {
        std::fprintf(stderr, "could not write the store\n");
        return 1;
    }
    mcp::BrambleyardMcp handler { bench, bench.approvals, [](std::string_view, const Json&) -> Result<void> { return {}; } };

    compare("git status, 20,000 files, 11 changed",
        [&] { call(handler, "git_manage", { { "action", "status" } }); },
        [&] {
            if (!git::status(repo.string()))
                std::exit(1);
        },
        1.10);
    // Under load the rounds above spread by more than the tool adds; its own work beside
    // git::status (space, folder, repository, the answer's JSON) is timed here on its own.
    const auto status = git::status(repo.string());
    if (!status)
        return 1;
    constexpr int CALLS = 1000;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < CALLS; ++i) {
        mcp::ToolCall tool_call { handler, data, {} };
        const auto id = spaces::resolve_space(tool_call.state(), std::nullopt);
        tool_call.space = id.value_or("");
        const auto workdir = mcp::tools::required_workdir(tool_call);
        const auto found = mcp::tools::resolve_repository(workdir.value_or(""), std::nullopt);
        if (!found)
            return 1;
        const Json result = { { "repository", *found }, { "status", git::to_json(*status) } };
        static_cast<void>(mcp::success_json(result));
    }
    std::printf("  the tool's own work per status call: %.3f ms\n\n", elapsed_ms(start) / CALLS);

    Json board = { { "version", 1 }, { "columns", Json::array() } };
    Json tasks = Json::array();
    for (int i = 0; i < TASKS; ++i)
        tasks.push_back({ { "id", "task-" + std::to_string(i) }, { "priority", "medium" }, { "title", "Task " + std::to_string(i) },
            { "description", "Something to do, described in a line of text." } });
    board["columns"].push_back({ { "id", "todo" }, { "title", "Todo" }, { "tasks", tasks } });
    if (!kanban::save_kanban_board(data, "bench", board.dump(2), {})) {
        std::fprintf(stderr, "could not write the board\n");
        return 1;
    }
    int added = 0;
    compare("kanban add_task, 1,000 tasks",
        [&] { call(handler, "kanban_manage", { { "action", "add_task" }, { "column", "todo" }, { "title", "New" } }); },
        [&] {
            auto text = kanban::load_kanban_board(data, "bench");
            Json value = Json::parse(*text);
            value["columns"][0]["tasks"].push_back(
                { { "id", "direct-" + std::to_string(added++) }, { "priority", "medium" }, { "title", "New" }, { "description", "" } });
            if (!kanban::save_kanban_board(data, "bench", value.dump(2), bench.kanban_mirror))
                std::exit(1);
        },
        1.5);
    fs::remove_all(root);
    return 0;
}
