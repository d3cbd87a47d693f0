// The threads that run tool bodies: up to a fixed number at once, started as work arrives. Work
// is posted under a key (the agent's session): each key's work runs in the order it came, at
// most a few pieces of a key at once, and the keys take turns, so an agent that sends many
// calls waits behind its own calls and never holds up another's.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace mcp {

inline constexpr std::size_t BODY_THREADS = 16;
inline constexpr std::size_t BODY_THREADS_PER_KEY = 2;
// Bodies that run other programs (git, the launchers') have a pool of their own, so however long
// they take the quick tools always find a thread; its threads, and so the programs they start,
// yield the processor to the user's own work.
inline constexpr std::size_t PROGRAM_BODY_THREADS = 4;
inline constexpr int PROGRAM_BODY_NICE = 15;
// The agents' own threads (the listener's and the quick bodies') yield to the user's work too:
// when the processor is short, typing and the page's commands go first.
inline constexpr int AGENT_THREAD_NICE = 10;

class BodyPool {
public:
    // `nice` is added to each thread's priority, which the processes it starts inherit.
    explicit BodyPool(std::size_t threads = BODY_THREADS, std::size_t per_key = BODY_THREADS_PER_KEY, int nice = 0);
    // Stops taking work; queued work is dropped, running bodies finish on their own threads.
    ~BodyPool();
    BodyPool(const BodyPool&) = delete;
    BodyPool& operator=(const BodyPool&) = delete;

    void post(const std::string& key, std::function<void()> work);
    void stop();

    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
};

} // namespace mcp
