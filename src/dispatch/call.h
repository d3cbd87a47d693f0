// One command call as the dispatcher hands it to a handler: the application and the arguments,
// read by kind with errors that name the command and the key.
#pragma once

#include "core/json.h"
#include "core/result.h"
#include "shell/app.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dispatch {

// Turns the page's channel reference into a channel, or null when it is not one.
using ChannelOpener = std::function<shell::ChannelPtr(const Json& reference)>;

class Call {
public:
    // `arguments` is null when the call carried raw bytes instead of a JSON object.
    Call(shell::App& app, std::string_view command, const Json* arguments, ChannelOpener open_channel);

    shell::App& app;
    std::string_view command;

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

private:
    std::string invalid(std::string_view key, const std::string& reason) const;
    Result<const Json*> lookup(std::string_view key, bool required) const;
    Result<std::uint64_t> unsigned_integer(std::string_view key, const Json& value, std::uint64_t max,
        std::string_view expected) const;

    const Json* m_arguments;
    ChannelOpener m_open_channel;
};

} // namespace dispatch
