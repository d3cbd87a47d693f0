// The dispatcher. Quick commands share one serial command thread, which keeps them in arrival
// order; slow ones (Git, whole files, search, memory) run on the lane of their resource, so they
// wait only for work on the same resource; tasks run on the blocking pool, several at once.
#include "dispatch/dispatch.h"

#include "shell/app.h"
#include "shell/runtime.h"

#include "core/fields.h"
#include "core/text.h"

#include <algorithm>
#include <filesystem>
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

// The text of `key`, or empty (the whole domain) when there is none: the handler refuses such a
// call, and until it does the call holds everything its kind could touch.
std::string key_text(const Json* arguments, const char* key)
{
    if (!arguments)
        return {};
    auto value = fields::text(*arguments, key);
    return value ? *value : std::string();
}

// Lexically normal, without a trailing separator, so one folder has one key. Links are not
// followed: that would touch the disk before the command runs.
std::string path_key(const std::string& text)
{
    if (text.empty())
        return {};
    std::string key = std::filesystem::path(text).lexically_normal().string();
    while (key.size() > 1 && key.back() == '/')
        key.pop_back();
    return key;
}

} // namespace

shell::Lane lane_of(Run run, const Json* arguments)
{
    switch (run) {
    case Run::Git:
        return { "path", path_key(key_text(arguments, "workdir")) };
    case Run::File:
        return { "path", path_key(key_text(arguments, "path")) };
    case Run::Search:
        return { "path", path_key(key_text(arguments, "root")) };
    case Run::Memory:
        // The memory trims the space id it is given.
        return { "memory", std::string(text::trim(key_text(arguments, "spaceId"))) };
    case Run::Main:
    case Run::Task:
        break;
    }
    return {};
}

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
    switch (command.run) {
    case Run::Main:
        app.runtime().run_command(std::move(work));
        break;
    case Run::Task:
        app.runtime().spawn_blocking(std::move(work));
        break;
    default:
        app.runtime().run_in_lane(lane_of(command.run, shared_invoke->arguments ? &*shared_invoke->arguments : nullptr),
            std::move(work));
        break;
    }
    return true;
}

} // namespace dispatch
