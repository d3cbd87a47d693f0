// The one pool for blocking work: threads started as work arrives, up to a cap, for work posted
// under a key (an agent's session, the page). Each key's work runs in the order it came, at most
// a few pieces of a key at once, and the keys take turns, so a key that posts much waits behind
// its own work and never holds up another's.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace pool {

struct Options {
    // Threads at once; one more starts whenever work may run and none is free.
    std::size_t threads = 16;
    // Pieces of one key at once.
    std::size_t per_key = 2;
    // Added to each thread's priority, which the processes it starts inherit.
    int nice = 0;
    // Threads that stay once started; the others end when they have had nothing to do for
    // `idle_end`.
    std::size_t kept = 16;
    std::chrono::milliseconds idle_end = std::chrono::seconds(10);
    // How the line written for a piece that throws begins ("runtime: task failed").
    std::string failed = "pool: work failed";
};

// A key's share of the threads, held by the piece that was given it: the key's next piece may
// start once the last copy goes. A piece that goes on elsewhere (in a lane) takes a copy along,
// so its key keeps its share while it waits there, holding no thread.
using Place = std::shared_ptr<void>;

class Pool {
public:
    explicit Pool(Options options);
    // Stops: queued work is dropped, running work finishes on its own thread.
    ~Pool();
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    void post(const std::string& key, std::function<void()> work);
    void post(const std::string& key, std::function<void(Place place)> work);

    // Takes no more work and drops what is queued (after the lock: dropping it may answer its
    // caller); running work finishes on its own thread, which then ends.
    void stop();
    // The same, then waits until no work runs. Never called from work of this pool.
    void stop_and_wait();

    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
};

} // namespace pool
