// The builder, and the choice between the desktop window shell and the headless loop.
#include "shell/builder.h"

#include "core/logging.h"
#include "shell/headless.h"

#ifdef BRAMBLEYARD_TEST_BRIDGE
#include "bridge/bridge.h"
#endif

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace shell {

Builder& Builder::plugin(std::string name, std::function<void(App&)> install)
{
    m_plugins.push_back({ std::move(name), std::move(install) });
    return *this;
}

Builder& Builder::workbench(std::function<void(App&)> build)
{
    m_workbench = std::move(build);
    return *this;
}

Builder& Builder::setup(SetupHook hook)
{
    m_setup = std::move(hook);
    return *this;
}

Builder& Builder::invoke_handler(InvokeHandler handler)
{
    m_handler = std::move(handler);
    return *this;
}

void Builder::install(App& app) const
{
    for (const auto& plugin : m_plugins)
        if (plugin.install)
            plugin.install(app);
    for (const auto& state : m_states)
        state(app.states());
    if (m_workbench)
        m_workbench(app);
}

void fatal(const std::string& message)
{
    logging::write_line("brambleyard: " + message);
    std::exit(1);
}

// The executable's desktop library overrides this; without it every run is headless.
__attribute__((weak)) bool run_window_shell(Builder&, Context&)
{
    return false;
}

bool test_bridge_asked()
{
#ifdef BRAMBLEYARD_TEST_BRIDGE
    const char* value = std::getenv("BRAMBLEYARD_TEST_BRIDGE");
    return value && std::string_view(value) == "1";
#else
    return false;
#endif
}

void start_test_bridge_if_asked(App& app, const InvokeHandler& handler, const EventSinkAdder& add_sink)
{
    if (!test_bridge_asked())
        return;
#ifdef BRAMBLEYARD_TEST_BRIDGE
    auto url = bridge::start(app, handler, add_sink);
    if (!url)
        fatal("failed to start the test bridge: " + url.error());
    const std::string line = "test bridge: " + *url + "\n";
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
#else
    (void)app;
    (void)handler;
    (void)add_sink;
#endif
}

void Builder::run(Context context)
{
    run_window_shell(*this, context);
    // The application handle lives for the whole process and is never destroyed.
    auto* app = new HeadlessApp();
    install(*app);
    app->add_webview("main");
    // As in the window: the setup hook runs before anything is served, so a terminal made by
    // the first call already has the MCP endpoint's address.
    if (m_setup) {
        auto result = m_setup(*app);
        if (!result)
            fatal("failed to setup app: " + result.error());
    }
    start_test_bridge_if_asked(*app, m_handler, [app](EventSink sink) { app->add_event_sink(std::move(sink)); });
    for (;;)
        ::pause();
}

} // namespace shell
