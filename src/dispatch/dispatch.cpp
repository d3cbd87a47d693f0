// The dispatcher. Main commands share one serial command thread, so a slow git call or search
// never freezes the window; tasks run on the async run time, several at once.
#include "dispatch/dispatch.h"

#include "shell/app.h"
#include "shell/runtime.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

namespace dispatch {

namespace {

// Answers the caller once, even when the handler throws or the work is dropped.
class Responder {
public:
    explicit Responder(std::function<void(Result<Json>)> respond)
        : m_respond(std::move(respond))
    {
    }
    ~Responder()
    {
        if (m_respond)
            m_respond(fail("the command ended without an answer"));
    }
    void answer(Result<Json> result)
    {
        if (auto respond = std::exchange(m_respond, nullptr))
            respond(std::move(result));
    }

private:
    std::function<void(Result<Json>)> m_respond;
};

void run_one(shell::App& app, const Command& command, const Invoke& invoke, Responder& responder)
{
    const Json* arguments = invoke.arguments ? &*invoke.arguments : nullptr;
    if (arguments && nests_deeper_than(*arguments, MAX_ARGUMENT_DEPTH)) {
        responder.answer(fail("invalid args for command `" + std::string(command.name)
            + "`: recursion limit exceeded (more than " + std::to_string(MAX_ARGUMENT_DEPTH) + " levels)"));
        return;
    }
    Call call(app, app.workbench(), command.name, arguments, invoke.open_channel);
    call.window = invoke.window;
    try {
        responder.answer(command.handler(call));
    } catch (const std::exception& error) {
        responder.answer(fail(std::string("command ") + std::string(command.name) + " failed: " + error.what()));
    }
}

} // namespace

Result<Json> not_available(const Call& call)
{
    return fail(std::string(call.command) + " is not available in this build yet");
}

bool dispatch(shell::App& app, Invoke invoke)
{
    const auto table = command_table();
    const auto it = std::lower_bound(table.begin(), table.end(), invoke.command,
        [](const Command& command, const std::string& name) { return command.name < name; });
    if (it == table.end() || it->name != invoke.command)
        return false;
    const Command& command = *it;
    auto responder = std::make_shared<Responder>(std::move(invoke.respond));
    auto shared_invoke = std::make_shared<Invoke>(std::move(invoke));
    auto work = [&app, &command, shared_invoke, responder] { run_one(app, command, *shared_invoke, *responder); };
    if (command.run == Run::Main)
        app.runtime().run_command(std::move(work));
    else
        app.runtime().spawn(std::move(work));
    return true;
}

} // namespace dispatch
