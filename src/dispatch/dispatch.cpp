// The dispatcher. Quick commands share one serial command thread, which keeps them in arrival
// order; the rows on a resource (a repository, a path, a space's memory, a launcher app's
// processes) run on its lane, so they wait only for work on the same resource; long rows run on
// the blocking pool, several at once.
// Its error texts follow one shape:
//   invalid args `rows` for command `create_pty`: invalid value: integer `70000`, expected u16
#include "dispatch/dispatch.h"

#include "shell/app.h"
#include "shell/runtime.h"

#include "core/named_table.h"

#include <memory>
#include <utility>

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

std::string failed_text(const Command& command, const std::exception& error)
{
    return std::string("command ") + std::string(command.name) + " failed: " + error.what();
}

// Reads the call's record; nothing throws out of it.
Result<Prepared> prepare(const Command& command, const Invoke& invoke)
{
    const Json* arguments = invoke.arguments ? &*invoke.arguments : nullptr;
    if (arguments && nests_deeper_than(*arguments, MAX_ARGUMENT_DEPTH))
        return fail("invalid args for command `" + std::string(command.name) + "`: recursion limit exceeded (more than "
            + std::to_string(MAX_ARGUMENT_DEPTH) + " levels)");
    try {
        return command.prepare(command.name, command.target, arguments, fields::Context { invoke.open_channel });
    } catch (const std::exception& error) {
        return fail(failed_text(command, error));
    }
}

void run_prepared(shell::App& app, const Command& command, const Prepared& prepared, const Invoke& invoke,
    Responder& responder)
{
    try {
        responder.answer(prepared.run(Caller { app, app.workbench(), invoke.window }));
    } catch (const std::exception& error) {
        responder.answer(fail(failed_text(command, error)));
    }
}

} // namespace

std::string page_argument_error(std::string_view command, std::string_view key, const fields::FieldError& error)
{
    const std::string reason = error.problem == fields::Problem::Missing
        ? "command " + std::string(command) + " missing required key " + std::string(key)
        : error.reason;
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + reason;
}

std::string detail::raw_bytes_error(std::string_view command, std::string_view key)
{
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command)
        + "`: command arguments must be a JSON object, not raw bytes";
}

lanes::Lane lane_of(Target target, std::string_view key)
{
    switch (target) {
    case Target::Repository:
    case Target::Path:
        return lanes::path_lane(key);
    case Target::MemorySpace:
        return lanes::space_lane(key);
    case Target::Launcher:
        return lanes::launcher_lane(key);
    case Target::Nothing:
    case Target::Space:
    case Target::Terminal:
        break;
    }
    return {};
}

bool dispatch(shell::App& app, Invoke invoke)
{
    const Command* found = named_table::find(command_table(), invoke.command);
    if (!found)
        return false;
    const Command& command = *found;
    auto responder = std::make_shared<Responder>(std::move(invoke.respond));
    auto shared_invoke = std::make_shared<Invoke>(std::move(invoke));
    const bool quick = in_quick_lane(command.target, command.length);
    if (quick || command.length == Length::Long) {
        // Read where the body runs, so the ordered lane keeps even the refusals in order.
        auto work = [&app, &command, shared_invoke, responder] {
            auto prepared = prepare(command, *shared_invoke);
            if (!prepared)
                responder->answer(fail(std::move(prepared.error())));
            else
                run_prepared(app, command, *prepared, *shared_invoke, *responder);
        };
        if (quick)
            app.runtime().run_command(std::move(work));
        else
            app.runtime().spawn_blocking(std::move(work));
        return true;
    }
    // A lane's key comes from the record, so the record is read first; a call it refuses
    // holds no lane.
    auto prepared = prepare(command, *shared_invoke);
    if (!prepared) {
        responder->answer(fail(std::move(prepared.error())));
        return true;
    }
    auto shared_prepared = std::make_shared<Prepared>(std::move(*prepared));
    app.runtime().run_in_lane(shared_prepared->lane, [&app, &command, shared_prepared, shared_invoke, responder] {
        run_prepared(app, command, *shared_prepared, *shared_invoke, *responder);
    });
    return true;
}

} // namespace dispatch
