// Lanes: what a piece of slow work holds (a folder, a space's memory), so that work on one
// resource runs in order, whichever door it came through. The run time orders the work.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace lanes {

// Keys of one domain are paths: a key overlaps itself, the keys below it ("/a" and "/a/b") and
// the keys above it; an empty key is the whole domain.
struct Lane {
    std::string domain;
    std::string key;
};

bool overlaps(const Lane& a, const Lane& b);

// The lane of a folder or file: its path lexically normal, without a trailing separator, so one
// folder has one key; links are not followed, as that would touch the disk. An empty path holds
// every path.
Lane path_lane(std::string_view path);
// The lane of a space's memory, by its trimmed id (the memory trims the id it is given); an
// empty id holds every space.
Lane space_lane(std::string_view space_id);

// Runs `work` in `lane` and waits for it to end; false when it never ran (the run time stops).
using Runner = std::function<bool(Lane lane, std::function<void()> work)>;

} // namespace lanes
