// Lanes: what a piece of slow work holds (a folder, a space's memory), so that work on one
// resource runs in order, whichever door it came through. The run time orders the work.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>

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

// The lane of a launcher app's processes, by its id: its starts, stops and removes run in order.
Lane launcher_lane(std::string_view app_id);

// Queues `work` in `lane`, where it runs once every earlier work on an overlapping lane has
// ended; nothing waits for it. Work the run time drops as it stops is let go of unrun.
using Runner = std::function<void(Lane lane, std::function<void()> work)>;

// A turn in the one ordered lane of the quick commands, held on the thread that took it: no
// command runs while it is held, and the commands queued meanwhile wait for it. Released when
// dropped; an empty turn holds nothing.
class Turn {
public:
    Turn() = default;
    explicit Turn(std::function<void()> release)
        : m_release(std::move(release))
    {
    }
    Turn(Turn&& other) noexcept
        : m_release(std::exchange(other.m_release, nullptr))
    {
    }
    Turn& operator=(Turn&& other) noexcept
    {
        if (this != &other) {
            release();
            m_release = std::exchange(other.m_release, nullptr);
        }
        return *this;
    }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    ~Turn() { release(); }

    explicit operator bool() const { return static_cast<bool>(m_release); }
    void release()
    {
        if (auto release = std::exchange(m_release, nullptr))
            release();
    }

private:
    std::function<void()> m_release;
};

// Takes a turn once every command queued before has ended; an empty one when the run time stops.
using TurnTaker = std::function<Turn()>;

} // namespace lanes
