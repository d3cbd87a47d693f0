// The agents' tool parameters: ten plain records and seven enumerations, each described once by
// a table of fields (core/fields) from which both the argument reader and the input schemas work.
#pragma once

#include "core/fields.h"
#include "core/json.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace mcp {

enum class TerminalsAction : std::uint8_t { List, Add, Rename, Close, SendInput };
enum class AppsAction : std::uint8_t { List, Add, Update, Remove, Start, Stop, Logs };
enum class KanbanAction : std::uint8_t { Get, GetTask, AddColumn, DeleteColumn, AddTask, UpdateTask, MoveTask, DeleteTask };
enum class GitAction : std::uint8_t {
    Status, Diff, Stage, Unstage, Commit, Branches, CreateBranch, SwitchBranch, DeleteBranch, Pull, Push
};
enum class BrowserAction : std::uint8_t { Status, Navigate, Back, Forward, Reload };
enum class SplitDirection : std::uint8_t { Right, Down };
enum class Priority : std::uint8_t { Low, Medium, High };

// The enumerations' tables, in params.cpp.
const fields::Enumeration& enumeration_of(TerminalsAction);
const fields::Enumeration& enumeration_of(AppsAction);
const fields::Enumeration& enumeration_of(KanbanAction);
const fields::Enumeration& enumeration_of(GitAction);
const fields::Enumeration& enumeration_of(BrowserAction);
const fields::Enumeration& enumeration_of(SplitDirection);
const fields::Enumeration& enumeration_of(Priority);

using fields::enumeration;
using fields::wire_name;

struct TerminalsParams {
    TerminalsAction action {};
    std::optional<std::string> space_id;
    std::optional<std::string> terminal_id;
    std::optional<std::string> target_terminal_id;
    std::optional<SplitDirection> direction;
    std::optional<std::string> title;
    std::optional<std::string> initial_command;
    std::optional<std::string> input;
    std::optional<bool> submit;
    static const std::span<const fields::Row<TerminalsParams>> FIELDS;
    static constexpr std::string_view NAME = "TerminalsParams";
};

struct AppsParams {
    AppsAction action {};
    std::optional<std::string> space_id;
    std::optional<std::string> app_id;
    std::optional<std::string> name;
    std::optional<std::string> command;
    std::optional<std::uint64_t> tail_lines;
    std::optional<std::string> query;
    static const std::span<const fields::Row<AppsParams>> FIELDS;
    static constexpr std::string_view NAME = "AppsParams";
};

struct KanbanParams {
    KanbanAction action {};
    std::optional<std::string> space_id;
    std::optional<std::string> column;
    std::optional<std::string> target_column;
    std::optional<std::string> task_id;
    std::optional<std::string> title;
    std::optional<std::string> description;
    std::optional<Priority> priority;
    std::optional<bool> force;
    static const std::span<const fields::Row<KanbanParams>> FIELDS;
    static constexpr std::string_view NAME = "KanbanParams";
};

struct GitParams {
    GitAction action {};
    std::optional<std::string> space_id;
    std::optional<std::string> repository;
    std::optional<std::string> path;
    std::optional<bool> staged;
    std::optional<std::string> message;
    std::optional<std::string> branch;
    static const std::span<const fields::Row<GitParams>> FIELDS;
    static constexpr std::string_view NAME = "GitParams";
};

struct BrowserParams {
    BrowserAction action {};
    std::optional<std::string> space_id;
    std::optional<std::string> url;
    static const std::span<const fields::Row<BrowserParams>> FIELDS;
    static constexpr std::string_view NAME = "BrowserParams";
};

struct MemorySpaceParams {
    std::optional<std::string> space_id;
    static const std::span<const fields::Row<MemorySpaceParams>> FIELDS;
    static constexpr std::string_view NAME = "MemorySpaceParams";
};

struct MemoryQueryParams {
    std::optional<std::string> space_id;
    std::string query;
    std::optional<std::uint64_t> limit;
    static const std::span<const fields::Row<MemoryQueryParams>> FIELDS;
    static constexpr std::string_view NAME = "MemoryQueryParams";
};

struct MemoryContextParams {
    std::optional<std::string> space_id;
    std::string task;
    std::optional<std::uint64_t> token_budget;
    static const std::span<const fields::Row<MemoryContextParams>> FIELDS;
    static constexpr std::string_view NAME = "MemoryContextParams";
};

struct MemoryRecordParams {
    std::optional<std::string> space_id;
    std::string title;
    std::string body;
    std::optional<std::string> source_path;
    static const std::span<const fields::Row<MemoryRecordParams>> FIELDS;
    static constexpr std::string_view NAME = "MemoryRecordParams";
};

struct MemorySupersedeParams {
    std::optional<std::string> space_id;
    std::string id;
    std::string replacement_id;
    static const std::span<const fields::Row<MemorySupersedeParams>> FIELDS;
    static constexpr std::string_view NAME = "MemorySupersedeParams";
};

// The tool door's reason for a field it could not read, as a JSON reader words it
// ("missing field `action`", "invalid type: string \"10\", expected u64").
std::string params_error(const fields::RecordError& error);

std::string missing_field(std::string_view key);

// Reads a call's arguments (a JSON object) into the record, as a JSON reader does: keys matched
// exactly in the order they were written, unknown keys ignored, null for an optional field read
// as absent, missing required fields checked last. The first problem ends the reading.
template <class R>
std::expected<R, std::string> read_params(const Json& arguments)
{
    auto record = fields::read_record<R>(arguments, fields::Order::Written);
    if (!record)
        return std::unexpected(params_error(record.error()));
    return std::move(*record);
}

} // namespace mcp
