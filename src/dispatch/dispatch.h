// The page's command table and its dispatcher. A row is `command<Args, body>("name", target)`:
// Args is a plain record with a table of its fields, which the one field reader fills before the
// body runs; the row says what it acts on, in the agents' tools' words (spaces::Target), and
// that says where the body runs, a lane's key coming from the record.
#pragma once

#include "core/fields.h"
#include "core/json.h"
#include "core/result.h"
#include "memory/registry.h"
#include "shell/invoke.h"
#include "shell/runtime.h"
#include "spaces/target.h"

#include <array>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace shell {
class App;
}
namespace workbench {
struct Workbench;
}

namespace dispatch {

using spaces::Length;
using spaces::Target;

// Where a row's body runs, from its target:
// - Nothing, Space, Terminal: the one ordered lane of the quick commands (terminals, store,
//   Kanban, ...), which an agent's tool on the same things joins with a turn
//   (shell::Runtime::take_turn).
// - Repository, Path: the lane of the path its record names (`workdir`; `path` or `root`), behind
//   earlier commands on that path, a folder above it or a path below it.
// - MemorySpace: the lane of the space its record names (`spaceId`, trimmed); a row without one
//   holds every space.
// - Launcher: the lane of the launcher app its record names (`id`): a stop waits for the app to
//   end there, and a start or remove of the same app after it, while the quick commands go on.
// A long row runs on the blocking pool, several at once, in no order.
constexpr bool in_quick_lane(Target target, Length length)
{
    return length == Length::Short && (target == Target::Nothing || target == Target::Space || target == Target::Terminal);
}

// The lane of a row on a resource whose record names `key` (a path, a space id, an app id).
lanes::Lane lane_of(Target target, std::string_view key);

// What a body may take besides its record, when its feature needs the shell or the window.
struct Caller {
    shell::App& app;
    workbench::Workbench& bench;
    // The label of the window that called.
    std::string_view window;
};

// The record of a command without arguments.
struct NoArgs {
    static constexpr std::array<fields::Row<NoArgs>, 0> table() { return {}; }
};

// The page's wording of a field the reader refused.
std::string page_argument_error(std::string_view command, std::string_view key, const fields::FieldError& error);

// A call whose record was read: the lane it holds (slow rows) and its body.
struct Prepared {
    lanes::Lane lane;
    std::function<Result<Json>(const Caller& caller)> run;
};

struct Command {
    std::string_view name;
    Target target;
    Length length;
    // Reads the arguments (null for raw bytes) into the row's record.
    Result<Prepared> (*prepare)(std::string_view name, Target target, const Json* arguments, const fields::Context& context);
};

namespace detail {

std::string raw_bytes_error(std::string_view command, std::string_view key);

template <class Args>
Result<Args> read_args(std::string_view command, const Json* arguments, const fields::Context& context)
{
    constexpr auto& ROWS = fields::ROWS<Args>;
    if constexpr (ROWS.empty()) {
        return Args {};
    } else {
        if (!arguments || !arguments->is_object())
            return fail(raw_bytes_error(command, ROWS.front().key));
        auto record = fields::read_record<Args>(*arguments, fields::Order::Table, context);
        if (!record)
            return fail(page_argument_error(command, record.error().key, record.error().error));
        return std::move(*record);
    }
}

template <class T>
std::string key_text(const T& member)
{
    if constexpr (std::is_same_v<T, std::string>)
        return member;
    else
        return member.value_or(std::string());
}

// The member that names a row's resource; a row whose record has none does not compile.
template <class Args>
constexpr bool names_its_lane(Target target)
{
    switch (target) {
    case Target::Repository:
        return requires(const Args& args) { key_text(args.workdir); };
    case Target::Path:
        return requires(const Args& args) { key_text(args.path); } || requires(const Args& args) { key_text(args.root); };
    case Target::Launcher:
        return requires(const Args& args) { key_text(args.id); };
    case Target::MemorySpace: // without a space, the row holds every space
    case Target::Nothing:
    case Target::Space:
    case Target::Terminal:
        break;
    }
    return true;
}

template <class Args>
lanes::Lane lane_of(Target target, const Args& args)
{
    std::string key;
    if constexpr (requires { key_text(args.workdir); })
        if (target == Target::Repository)
            key = key_text(args.workdir);
    if constexpr (requires { key_text(args.path); })
        if (target == Target::Path)
            key = key_text(args.path);
    if constexpr (requires { key_text(args.root); })
        if (target == Target::Path)
            key = key_text(args.root);
    if constexpr (requires { key_text(args.space_id); })
        if (target == Target::MemorySpace)
            key = key_text(args.space_id);
    if constexpr (requires { key_text(args.id); })
        if (target == Target::Launcher)
            key = key_text(args.id);
    return dispatch::lane_of(target, key);
}

// A body's value as the page receives it: null for nothing and for an absent optional.
template <class T>
Result<Json> to_answer(Result<T> result)
{
    if (!result)
        return fail(std::move(result.error()));
    if constexpr (std::is_void_v<T>)
        return Json(nullptr);
    else if constexpr (fields::detail::Optional<T>::value)
        return *result ? Json(std::move(**result)) : Json(nullptr);
    else
        return Json(std::move(*result));
}

template <auto Body>
Result<Json> run_without_record(const Caller& caller)
{
    using B = decltype(Body);
    if constexpr (std::is_invocable_v<B>)
        return to_answer(Body());
    else if constexpr (std::is_invocable_v<B, workbench::Workbench&>)
        return to_answer(Body(caller.bench));
    else if constexpr (std::is_invocable_v<B, shell::App&>)
        return to_answer(Body(caller.app));
    else
        return to_answer(Body(caller));
}

// Whether the body acts on one space's memory, which the row opens for it.
template <class Args, auto Body>
constexpr bool on_memory_space
    = std::is_invocable_v<decltype(Body), workbench::Workbench&, const memory::SpaceManager&, const Args&>;

// The target of a body on one space's memory: the space's manager (its first use makes the
// database), the folder the page gives or else the one in the spaces list. A row whose feature
// does not want the space now (a setting off) answers null and opens nothing.
template <class Args, auto Body, auto Wanted>
Result<Json> run_on_memory_space(const Caller& caller, const Args& args)
{
    if constexpr (!std::is_null_pointer_v<decltype(Wanted)>)
        if (!Wanted(caller.bench))
            return Json(nullptr);
    TRY(space, memory::manager_for_space(caller.bench, args.space_id, args.workdir));
    return to_answer(Body(caller.bench, space, args));
}

template <class Args, auto Body, auto Wanted>
Result<Json> run_body(const Caller& caller, const Args& args)
{
    using B = decltype(Body);
    if constexpr (std::is_same_v<Args, NoArgs>)
        return run_without_record<Body>(caller);
    else if constexpr (on_memory_space<Args, Body>)
        return run_on_memory_space<Args, Body, Wanted>(caller, args);
    else if constexpr (std::is_invocable_v<B, const Args&>)
        return to_answer(Body(args));
    else if constexpr (std::is_invocable_v<B, workbench::Workbench&, const Args&>)
        return to_answer(Body(caller.bench, args));
    else if constexpr (std::is_invocable_v<B, shell::App&, const Args&>)
        return to_answer(Body(caller.app, args));
    else
        return to_answer(Body(caller, args));
}

template <class Args, auto Body, auto Wanted>
Result<Prepared> prepare(std::string_view name, Target target, const Json* arguments, const fields::Context& context)
{
    TRY(args, read_args<Args>(name, arguments, context));
    auto record = std::make_shared<const Args>(std::move(args));
    lanes::Lane lane = lane_of(target, *record);
    return Prepared { std::move(lane),
        [record](const Caller& caller) { return run_body<Args, Body, Wanted>(caller, *record); } };
}

} // namespace detail

// A row: the body takes its record, alone or after the workbench, the application or the caller
// (a row without arguments takes only those, or nothing), and returns a Result of anything JSON
// holds (nothing answers null). A body on one space's memory takes the workbench, the space's
// opened manager and its record; `Wanted(bench)`, when given, says whether to open it at all.
template <class Args, auto Body, auto Wanted = nullptr>
constexpr Command command(std::string_view name, Target target, Length length = Length::Short)
{
    if (!detail::names_its_lane<Args>(target))
        throw "a row on a resource names it in its record: workdir (Repository), path or root (Path), id (Launcher)";
    if (!std::is_null_pointer_v<decltype(Wanted)> && !detail::on_memory_space<Args, Body>)
        throw "only a row on one space's memory asks whether its space is wanted";
    if (detail::on_memory_space<Args, Body> && target != Target::MemorySpace)
        throw "a body on a space's memory is a MemorySpace row";
    return { name, target, length, &detail::prepare<Args, Body, Wanted> };
}

// Every command, sorted by name.
std::span<const Command> command_table();

using Invoke = shell::Invoke;

using shell::MAX_ARGUMENT_DEPTH;
using shell::nests_deeper_than;

// False when no command has this exact name; the caller answers it then.
bool dispatch(shell::App& app, Invoke invoke);

using shell::command_not_found;

} // namespace dispatch
