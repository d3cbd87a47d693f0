// The shell's application builder: plug-ins, state objects, the setup hook and the command
// handler are given to it in order, then `run` hands the main thread to the event loop.
#pragma once

#include "core/events.h"
#include "core/result.h"
#include "shell/app.h"
#include "shell/page_protocol.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace shell {

// The application's compiled-in configuration and assets, built once before the loop starts.
struct Context {
    std::string identifier;
    std::string product_name;
    std::string version;
};

struct Plugin {
    std::string name;
    std::function<void(App&)> install; // may be empty: a plug-in with nothing to set up
};

using SetupHook = std::function<Result<void>(App&)>;

class Builder {
public:
    Builder& plugin(std::string name, std::function<void(App&)> install = {});

    template <class T>
    Builder& manage(std::shared_ptr<T> object, std::string name)
    {
        m_states.push_back([object = std::move(object), name = std::move(name)](StateRegistry& registry) mutable {
            registry.manage<T>(std::move(object), std::move(name));
        });
        return *this;
    }

    // Runs once the state objects are registered: it builds the workbench over them.
    Builder& workbench(std::function<void(App&)> build);
    Builder& setup(SetupHook hook);
    Builder& invoke_handler(InvokeHandler handler);

    const std::vector<Plugin>& plugins() const { return m_plugins; }

    // Registers everything on `app` in the order it was given.
    void install(App& app) const;
    const SetupHook& setup_hook() const { return m_setup; }
    const InvokeHandler& handler() const { return m_handler; }

    // Builds the application and runs its event loop; does not return.
    [[noreturn]] void run(Context context);

private:
    std::vector<Plugin> m_plugins;
    std::vector<std::function<void(StateRegistry&)>> m_states;
    std::function<void(App&)> m_workbench;
    SetupHook m_setup;
    InvokeHandler m_handler;
};

// Runs the desktop window shell when the executable links one and a display opens; it does not
// return then. False means the caller runs headless.
bool run_window_shell(Builder& builder, Context& context);

using EventSink = ::EventSink;
using EventSinkAdder = std::function<void(EventSink)>;

// True when the test bridge is compiled in and BRAMBLEYARD_TEST_BRIDGE=1 asks for it.
bool test_bridge_asked();
// Starts the test bridge when asked; a bridge that cannot start is fatal.
void start_test_bridge_if_asked(App& app, const InvokeHandler& handler, const EventSinkAdder& add_sink);

// Ends the process with the shell's fatal message.
[[noreturn]] void fatal(const std::string& message);

} // namespace shell
