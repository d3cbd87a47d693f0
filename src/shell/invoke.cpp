// The checks every call passes before a command sees it.
#include "shell/invoke.h"

#include <utility>
#include <vector>

namespace shell {

bool nests_deeper_than(const Json& value, std::size_t limit)
{
    // Each entry is a value and the number of containers around it.
    std::vector<std::pair<const Json*, std::size_t>> pending { { &value, 0 } };
    while (!pending.empty()) {
        const auto [node, outer] = pending.back();
        pending.pop_back();
        if (!node->is_structured())
            continue;
        if (outer + 1 > limit)
            return true;
        for (const Json& child : *node)
            pending.emplace_back(&child, outer + 1);
    }
    return false;
}

std::string command_not_found(std::string_view name)
{
    return "command " + std::string(name) + " not found";
}

} // namespace shell
