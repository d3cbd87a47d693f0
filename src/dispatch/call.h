// One command call as the dispatcher hands it to a handler: the application, the workbench and
// the arguments, read by kind with errors that name the command and the key.
#pragma once

#include "core/fields.h"
#include "core/json.h"
#include "core/result.h"
#include "shell/app.h"
#include "shell/invoke.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace workbench {
struct Workbench;
}

namespace dispatch {

using ChannelOpener = shell::ChannelOpener;

// The page's wording of a field the reader refused.
std::string page_argument_error(std::string_view command, std::string_view key, const fields::FieldError& error);

class Call {
public:
    // `arguments` is null when the call carried raw bytes instead of a JSON object.
    Call(shell::App& app, workbench::Workbench& bench, std::string_view command, const Json* arguments,
        ChannelOpener open_channel);

    shell::App& app;
    workbench::Workbench& bench;
    std::string_view command;
    // The label of the window that called.
    std::string_view window;

    Result<std::string> text(std::string_view key) const;
    Result<std::optional<std::string>> optional_text(std::string_view key) const;
    Result<bool> flag(std::string_view key) const;
    Result<std::uint16_t> u16(std::string_view key) const;
    Result<std::uint64_t> u64(std::string_view key) const;
    Result<std::optional<std::uint64_t>> count(std::string_view key) const;
    Result<std::optional<std::vector<std::string>>> texts(std::string_view key) const;
    // A record argument: any JSON object; the feature reads its fields.
    Result<Json> record(std::string_view key) const;
    Result<shell::ChannelPtr> channel(std::string_view key) const;
    // Any required value, for a feature that reads its own record form.
    Result<Json> value(std::string_view key) const;
    // The dispatcher's error shape for a value the feature refused.
    std::string invalid(std::string_view key, const std::string& reason) const;

private:
    Result<const Json*> object(std::string_view key) const;
    template <class T>
    Result<T> word(std::string_view key, fields::Field<T> field) const;

    const Json* m_arguments;
    ChannelOpener m_open_channel;
};

} // namespace dispatch
