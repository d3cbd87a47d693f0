// The lanes' keys and how they overlap.
#include "core/lanes.h"

#include "core/text.h"

#include <filesystem>

namespace lanes {

namespace {

// True when `key` is `above` or lies below it.
bool within(const std::string& key, const std::string& above)
{
    if (above.empty() || key == above)
        return true;
    return key.starts_with(above) && (above.back() == '/' || key[above.size()] == '/');
}

} // namespace

bool overlaps(const Lane& a, const Lane& b)
{
    return a.domain == b.domain && (within(a.key, b.key) || within(b.key, a.key));
}

Lane path_lane(std::string_view path)
{
    if (path.empty())
        return { "path", {} };
    std::string key = std::filesystem::path(path).lexically_normal().string();
    while (key.size() > 1 && key.back() == '/')
        key.pop_back();
    return { "path", std::move(key) };
}

Lane space_lane(std::string_view space_id)
{
    return { "memory", std::string(text::trim(space_id)) };
}

Lane launcher_lane(std::string_view app_id)
{
    // An id with "/" also holds the ids it reads as below or above: an order kept needlessly,
    // never one lost.
    return { "launcher", std::string(app_id) };
}

} // namespace lanes
