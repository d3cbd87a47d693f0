// Windows sets USERPROFILE, and the agents' tools look there first, so we do too.
#include "agents/home.h"

#include "core/text.h"

#include <cstdlib>

namespace agents {

std::optional<std::filesystem::path> home_folder()
{
    for (const char* name : { "USERPROFILE", "HOME" }) {
        const char* value = std::getenv(name);
        if (value && *value && text::is_valid_utf8(value))
            return std::filesystem::path(value);
    }
    return std::nullopt;
}

} // namespace agents
