// The permission set of the shell's own operations ("shell:<family>.<operation>"): which of them
// the page may call, from which windows, and only from local content.
#pragma once

#include "core/result.h"

#include <span>
#include <string_view>

namespace plugins {

inline constexpr std::string_view OPERATION_PREFIX = "shell:";

enum class Origin { Local, Remote };

// True for a name of the shell's operations (the "shell:" prefix), allowed or not.
bool is_shell_operation(std::string_view command);

// Every allowed operation, in the order of the table.
std::span<const std::string_view> allowed_operations();

// "main" or "screenshot-overlay" followed by anything.
bool label_in_capability(std::string_view label);

// "mailto:*", "tel:*", "http://*" or "https://*".
bool opener_url_allowed(std::string_view url);

// Nothing when the call may go ahead; the shell's permission error otherwise.
Result<void> check_operation(std::string_view label, Origin origin, std::string_view operation);

} // namespace plugins
