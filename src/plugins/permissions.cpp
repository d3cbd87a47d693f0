// The one capability of the shell: local content in "main" and the region-selection overlays,
// and the operations below. Everything else of the shell is refused.
#include "plugins/permissions.h"

#include "core/text.h"

#include <algorithm>
#include <array>
#include <string>

namespace plugins {

using namespace std::string_view_literals;

bool is_shell_operation(std::string_view command)
{
    return command.starts_with(OPERATION_PREFIX);
}

std::span<const std::string_view> allowed_operations()
{
    return ALLOWED_OPERATIONS;
}

bool label_in_capability(std::string_view label)
{
    return label == "main" || label.starts_with("screenshot-overlay");
}

bool opener_url_allowed(std::string_view url)
{
    // Schemes are case-insensitive.
    for (const auto prefix : { "mailto:"sv, "tel:"sv, "http://"sv, "https://"sv })
        if (text::starts_with_ignoring_case(url, prefix))
            return true;
    return false;
}

Result<void> check_operation(std::string_view label, Origin origin, std::string_view operation)
{
    const bool listed = std::find(ALLOWED_OPERATIONS.begin(), ALLOWED_OPERATIONS.end(), operation) != ALLOWED_OPERATIONS.end();
    if (!listed || origin != Origin::Local || !label_in_capability(label))
        return fail(std::string(operation) + " not allowed on window \"" + std::string(label)
            + "\": the permission set does not grant it");
    return {};
}

} // namespace plugins
