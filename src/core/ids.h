// Identifiers for what the program makes (panes, launchers, Kanban cards, approval prompts).
#pragma once

#include <string>
#include <string_view>

namespace ids {

// "<prefix>-<ms since the epoch in hex>-<counter in hex>"; every identifier draws on one
// process-wide counter, so ids made in the same millisecond still differ.
std::string unique_id(std::string_view prefix);

} // namespace ids
