// The bytes of answers the server holds for its clients, on their way out or kept for a client
// that comes back, under one bound: past it, the holder that has taken nothing for longest lets
// go first, so clients that stop reading cannot fill the memory and cost those that read nothing.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

namespace mcp {

inline constexpr std::size_t ANSWER_BUDGET = 64 * 1024 * 1024;

struct Held;

class AnswerBudget : public std::enable_shared_from_this<AnswerBudget> {
public:
    explicit AnswerBudget(std::size_t limit = ANSWER_BUDGET)
        : m_limit(limit)
    {
    }

    // Counted while it lives; let go of once destroyed or evicted.
    class Ticket {
    public:
        ~Ticket();
        // The holder took bytes just now: it is the last to be evicted.
        void progress();

    private:
        friend class AnswerBudget;
        std::shared_ptr<AnswerBudget> m_budget;
        std::list<Held>::iterator m_place;
        bool m_counted = false;
    };

    // Counts `bytes`. When that passes the bound, holders are evicted, the one that has taken
    // nothing for longest first, never the new one: each `evict` is told once, off the lock.
    std::unique_ptr<Ticket> hold(std::size_t bytes, std::function<void()> evict);

    std::size_t held();

private:
    friend class Ticket;
    void release(Ticket& ticket);

    const std::size_t m_limit;
    std::mutex m_mutex; // guards the fields below
    std::list<Held> m_held;
    std::size_t m_bytes = 0;
};

struct Held {
    std::size_t bytes = 0;
    std::chrono::steady_clock::time_point progress;
    std::function<void()> evict;
    AnswerBudget::Ticket* ticket = nullptr;
};

} // namespace mcp
