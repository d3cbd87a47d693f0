// The shell's own operations for the page: one sorted table {name, handler}, a row for every name
// of the permission set, handlers grouped by family (window, web view, application, dialog,
// opener, drag, process, global shortcuts, updater).
#pragma once

#include "core/json.h"
#include "core/result.h"
#include "desktop/desktop_app.h"
#include "shell/invoke.h"

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace shell {
class Runtime;
}

namespace desktop {

// One call of a shell operation, after the permission set let it through.
struct ShellCall {
    DesktopApp& app;
    DesktopApp::View& view;
    const std::string& command; // "shell:<family>.<operation>"
    std::string operation; // after the family's dot
    const Json& arguments;
    shell::ChannelOpener open_channel;
    std::function<void(Result<Json>)> send;
};

struct ShellOperation {
    std::string_view name;
    void (*handler)(ShellCall& call);
};

// Every row, sorted by name.
std::span<const ShellOperation> shell_operations();

// The updater family: network and disk work runs on the blocking pool, the answer goes to `send`.
void run_updater_operation(shell::Runtime& runtime, std::shared_ptr<plugins::UpdaterState> state,
    const std::string& operation, const Json& arguments, shell::ChannelOpener open_channel,
    std::function<void(Result<Json>)> send);

} // namespace desktop
