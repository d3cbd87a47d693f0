// The builder and the headless event loop used until a window shell takes over.
#include "shell/builder.h"

#include "shell/headless.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace shell {

Builder& Builder::plugin(std::string name, std::function<void(App&)> install)
{
    m_plugins.push_back({ std::move(name), std::move(install) });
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
}

void fatal(const std::string& message)
{
    const std::string line = "brambleyard: " + message + "\n";
    std::fputs(line.c_str(), stderr);
    std::exit(1);
}

void Builder::run(Context)
{
    // The application handle lives for the whole process and is never destroyed.
    auto* app = new HeadlessApp();
    install(*app);
    app->add_webview("main");
    if (m_setup) {
        auto result = m_setup(*app);
        if (!result)
            fatal("failed to setup app: " + result.error());
    }
    for (;;)
        ::pause();
}

} // namespace shell
