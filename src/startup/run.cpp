// Start-up. Nothing of ours runs at exit: state objects live until the process ends and
// every background thread is detached.
#include "startup/run.h"

#include "apps/process_manager.h"
#include "apps/record.h"
#include "core/logging.h"
#include "core/text.h"
#include "discord/presence.h"
#include "dispatch/dispatch.h"
#include "mcp/commands.h"
#include "mcp/control.h"
#include "mcp/server.h"
#include "mcp/state.h"
#include "plugins/single_instance.h"
#include "memory/mirror.h"
#include "memory/registry.h"
#include "screenshot/state.h"
#include "shell/builder.h"
#include "shell/runtime.h"
#include "skills/builtin.h"
#include "spaces/spaces.h"
#include "stt/manager.h"
#include "sys/file.h"
#include "sys/thread.h"
#include "terminal/pty_manager.h"
#include "terminal/terminal.h"
#include "workbench/workbench.h"

#include <malloc.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>

#include <cstdio>
#include <cstdlib>

namespace startup {

namespace {

constexpr std::size_t CONTEXT_STACK_BYTES = 8 * 1024 * 1024;

struct ContextJob {
    shell::Context context;
};

[[noreturn]] void context_failed(const char* what)
{
    logging::write_line(std::string("brambleyard: the application context failed during its creation: ") + what);
    std::_Exit(101);
}

void* build_context_thread(void* argument)
{
    auto* job = static_cast<ContextJob*>(argument);
    try {
        job->context = build_context();
    } catch (const std::exception& error) {
        context_failed(error.what());
    } catch (...) {
        context_failed("an unknown error");
    }
    return nullptr;
}

shell::Context build_context_on_large_stack()
{
    ContextJob job;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, CONTEXT_STACK_BYTES);
    pthread_t thread;
    const int error = pthread_create(&thread, &attributes, build_context_thread, &job);
    pthread_attr_destroy(&attributes);
    if (error != 0)
        shell::fatal("failed to create the thread with the 8 MiB stack: " + text::os_error(error));
    pthread_join(thread, nullptr);
    return job.context;
}

// The application handle once the single-instance plug-in is installed; later launches that
// arrive before it are dropped, as the window is about to come up anyway.
std::atomic<shell::App*> g_instance_app { nullptr };

// Ends this process when another instance runs for the same data folder; it was told.
void become_single_instance()
{
    auto data_dir = shell::default_app_data_dir();
    if (!data_dir)
        return;
    const auto path = plugins::instance_socket_path(shell::IDENTIFIER, *data_dir);
    auto launch = plugins::claim_instance(path, [] {
        if (auto* app = g_instance_app.load())
            app->post_to_gui([app] { on_second_launch(*app, {}, {}); });
    });
    if (!launch) {
        logging::write_line("single-instance: running without it: " + launch.error());
        return;
    }
    if (*launch == plugins::Launch::Second) {
        std::fflush(stdout);
        std::_Exit(0);
    }
}

void spawn_detached(std::function<void()> work, const char* what)
{
    if (auto started = sys::start_detached(std::move(work)); !started)
        shell::fatal(std::string("failed to spawn the ") + what + " thread: " + started.error());
}

// The size a pane's widget has before its first fit; the pane sends its own when it takes over.
constexpr std::uint16_t RESTORED_ROWS = 24;
constexpr std::uint16_t RESTORED_COLS = 80;

// The shells of the space the page shows first start now, while the page loads, so that each
// first prompt is ready when its pane mounts (terminal::start_held_pty). A store that does not
// read starts nothing: the page then makes its own layout.
void start_restored_shells(workbench::Workbench& bench, const std::filesystem::path& directory)
{
    auto active = spaces::load_text(directory, spaces::ACTIVE_SPACE_KEY);
    auto listed = spaces::read_spaces(directory);
    if (!active || !*active || !listed)
        return;
    const auto space = std::find_if(listed->begin(), listed->end(), [&](const spaces::Space& s) { return s.id == **active; });
    if (space == listed->end())
        return;
    auto layout = spaces::read_layout(directory, space->id);
    if (!layout)
        return;
    std::optional<terminal::AgentEndpoint> agent;
    if (auto access = mcp::running_access(bench.mcp_server))
        agent = terminal::AgentEndpoint { access->port, std::move(access->token) };
    for (const auto& id : layout->terminal_ids()) {
        terminal::PtyOptions options { id, RESTORED_ROWS, RESTORED_COLS, space->workdir, space->id, std::nullopt, nullptr };
        if (auto started = terminal::start_held_pty(bench.terminals, agent, std::move(options)); !started)
            logging::write_line("startup: could not start a restored shell: " + started.error());
    }
}

// Held across the start, as the switch does: a request that the new server answers at once finds
// it recorded.
Result<void> start_mcp_if_enabled(shell::App& app, const std::filesystem::path& directory)
{
    auto flag = sys::read_file(directory / "mcp-enabled.dat");
    if (!flag || !text::is_valid_utf8(*flag) || !mcp_flag_on(*flag))
        return {};
    auto& state = app.workbench().mcp_server;
    std::lock_guard lock(state.mutex);
    TRY(runtime, mcp::start(mcp::host_of(app)));
    state.runtime = std::move(runtime);
    return {};
}

} // namespace

bool mcp_flag_on(std::string_view text)
{
    return text::trim(text) == "true";
}

shell::Context build_context()
{
    return { std::string(shell::IDENTIFIER), std::string(shell::PRODUCT_NAME), std::string(shell::VERSION) };
}

void configure(shell::Builder& builder)
{
    builder.plugin("single-instance", [](shell::App& app) { g_instance_app.store(&app); })
        .plugin("deep-link")
        .plugin("global-shortcut")
        .plugin("opener")
        .plugin("process")
        .plugin("updater")
        .plugin("dialog")
        .plugin("drag");
    builder.manage(std::make_shared<terminal::PtyManager>(), "PtyManager")
        .manage(std::make_shared<screenshot::ScreenshotState>(), "ScreenshotState")
        .manage(std::make_shared<apps::ProcessManager>(), "ProcessManager")
        .manage(std::make_shared<mcp::McpServerState>(), "McpServerState")
        .manage(std::make_shared<mcp::ApprovalBroker>(), "ApprovalBroker")
        .manage(std::make_shared<memory::MemoryRegistry>(), "MemoryRegistry")
        .manage(std::make_shared<stt::SttManager>(), "SttManager");
    builder.workbench(build_workbench);
    builder.setup(setup).invoke_handler([](shell::App& app, dispatch::Invoke invoke) {
        return dispatch::dispatch(app, std::move(invoke));
    });
}

void build_workbench(shell::App& app)
{
    auto& memory = app.state<memory::MemoryRegistry>();
    auto* bench = new workbench::Workbench { app.state<terminal::PtyManager>(), app.state<apps::ProcessManager>(),
        app.state<mcp::McpServerState>(), app.state<mcp::ApprovalBroker>(), memory, app.state<stt::SttManager>(),
        app.state<screenshot::ScreenshotState>(), app.app_data_dir(),
        [&app](std::string_view event, const Json& payload) { (void)app.emit(event, payload); }, {}, {}, {} };
    bench->kanban_mirror = [bench](std::string_view space_id, std::string_view board_text) {
        return memory::sync_kanban(*bench, space_id, board_text);
    };
    bench->run_in_lane = [&app](lanes::Lane lane, std::function<void()> work) {
        app.runtime().run_in_lane(std::move(lane), std::move(work));
    };
    bench->take_turn = [&app] { return app.runtime().take_turn(); };
    // Apps an earlier run started and that still run are listed and stoppable again.
    if (bench->data_dir)
        apps::restore_launched_apps(bench->apps, *bench->data_dir);
    app.set_workbench(std::shared_ptr<workbench::Workbench>(bench));
}

Result<void> setup(shell::App& app)
{
    if (auto started = discord_rpc::start(); !started)
        shell::fatal("failed to spawn the Discord presence thread: " + started.error());
    // The thread gets the folder, not the handle, so it never outlives what it reads.
    spawn_detached([resources = app.resource_dir()] { skills::sync_builtin_skills(resources, shell::VERSION); }, "built-in skills");
    auto& bench = app.workbench();
    auto directory = bench.data_dir;
    if (!directory)
        return {};
    // Earlier versions left the folder 0755 and its files 0644.
    if (auto tightened = sys::make_private_tree(*directory); !tightened)
        logging::write_line("startup: could not make the data folder private: " + tightened.error());
    // Writes cut short by a kill leave their temporary files; nothing else would remove them.
    for (const auto& folder : { *directory, *directory / "store", *directory / "kanban" })
        sys::remove_abandoned_temporaries(folder);
    // The shells get the server's address in their environment, so it starts first.
    TRY_VOID(start_mcp_if_enabled(app, *directory));
    start_restored_shells(bench, *directory);
    return {};
}

void on_second_launch(shell::App& app, const std::vector<std::string>&, const std::string&)
{
    const auto labels = app.webview_labels();
    if (std::find(labels.begin(), labels.end(), "main") == labels.end())
        return;
    (void)app.show_window("main");
    (void)app.focus_window("main");
}

void run()
{
    // Big buffers (answers, diffs, logs) go back to the system once freed, so a burst of them
    // leaves no memory behind in the allocator's arenas.
    ::mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
    become_single_instance();
    shell::Builder builder;
    configure(builder);
    builder.run(build_context_on_large_stack());
}

} // namespace startup
