// The repository a Git call acts on, inside a space's folder.
#pragma once

#include "core/result.h"

#include <optional>
#include <string>

namespace mcp::tools {

// The canonical folder itself when it holds ".git", else its first child repository; a given
// `repository` is taken relative to the folder and must stay inside it and hold ".git".
Result<std::string> resolve_repository(const std::string& workdir, const std::optional<std::string>& repository);

} // namespace mcp::tools
