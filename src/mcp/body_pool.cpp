// The body pool. Its threads are detached and share the queue, so stopping the pool never waits
// for a body that is still waiting for the user. An idle thread sleeps on a semaphore of its own
// and is handed its work directly: posting is one futex wake and never waits for other threads,
// which a condition variable shared by dozens of sleepers did (its signal waits for woken
// sleepers to get a processor), holding up the I/O threads that post.
#include "mcp/body_pool.h"

#include "core/logging.h"
#include "sys/thread.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <mutex>
#include <semaphore>
#include <thread>
#include <vector>

namespace mcp {

namespace {

// A thread that has just finished a body looks for new work this long before it sleeps: under a
// steady stream of calls it takes the next one without being woken, which on a busy machine
// costs far more than the body itself.
constexpr auto SPIN = std::chrono::microseconds(200);
// At most this many threads look at once; the others sleep at once.
constexpr int MAX_SPINNING = 2;

// A thread that sleeps until it is handed work or told to stop (no work).
struct Sleeper {
    std::binary_semaphore wake { 0 };
    std::function<void()> work;
};

} // namespace

struct BodyPool::Shared {
    std::size_t limit = 0;
    std::mutex mutex; // guards the fields below
    std::deque<std::function<void()>> queue; // only holds work while no thread is idle
    std::vector<std::shared_ptr<Sleeper>> idle; // the last one to sleep is woken first
    std::size_t threads = 0;
    int spinning = 0; // threads looking for work without sleeping; each takes one queued piece
    std::atomic<bool> queued { false }; // the queue holds work; read by spinning threads without the lock
    bool stopping = false;
};

namespace {

void run(std::function<void()>& work)
{
    try {
        work();
    } catch (const std::exception& error) {
        logging::write_line(std::string("mcp: tool body failed: ") + error.what());
    }
    work = nullptr;
}

// Under the lock: the next queued work, if any.
std::function<void()> take(BodyPool::Shared& shared)
{
    std::function<void()> next;
    if (!shared.queue.empty()) {
        next = std::move(shared.queue.front());
        shared.queue.pop_front();
        shared.queued.store(!shared.queue.empty(), std::memory_order_relaxed);
    }
    return next;
}

// Looks for work for a moment; false when none came (the thread then sleeps).
bool spin(BodyPool::Shared& shared, std::unique_lock<std::mutex>& lock, std::function<void()>& next)
{
    if (shared.spinning >= MAX_SPINNING)
        return false;
    ++shared.spinning;
    lock.unlock();
    const auto until = std::chrono::steady_clock::now() + SPIN;
    while (!shared.queued.load(std::memory_order_relaxed) && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    lock.lock();
    --shared.spinning;
    next = take(shared);
    return static_cast<bool>(next);
}

void work_on(const std::shared_ptr<BodyPool::Shared>& shared, std::function<void()> first)
{
    run(first);
    const auto self = std::make_shared<Sleeper>();
    for (;;) {
        std::function<void()> next;
        {
            std::unique_lock lock(shared->mutex);
            if (shared->stopping) {
                --shared->threads;
                return;
            }
            next = take(*shared);
            if (!next && !spin(*shared, lock, next)) {
                if (shared->stopping)
                    continue;
                shared->idle.push_back(self);
            }
        }
        if (!next) {
            self->wake.acquire();
            next = std::move(self->work);
            // Woken without work: the pool is stopping, which the next turn sees.
            if (!next)
                continue;
        }
        run(next);
    }
}

} // namespace

BodyPool::BodyPool(std::size_t threads)
    : m_shared(std::make_shared<Shared>())
{
    m_shared->limit = threads;
}

BodyPool::~BodyPool()
{
    stop();
}

void BodyPool::post(std::function<void()> work)
{
    std::shared_ptr<Sleeper> sleeper;
    {
        std::lock_guard lock(m_shared->mutex);
        if (m_shared->stopping)
            return;
        if (m_shared->queue.size() < static_cast<std::size_t>(m_shared->spinning)) {
            // A thread looking for work takes it; nobody needs waking.
            m_shared->queue.push_back(std::move(work));
            m_shared->queued.store(true, std::memory_order_relaxed);
            return;
        }
        if (!m_shared->idle.empty()) {
            sleeper = std::move(m_shared->idle.back());
            m_shared->idle.pop_back();
            sleeper->work = std::move(work);
        } else if (m_shared->threads < m_shared->limit) {
            ++m_shared->threads;
        } else {
            m_shared->queue.push_back(std::move(work));
            m_shared->queued.store(true, std::memory_order_relaxed);
            return;
        }
    }
    if (sleeper) {
        sleeper->wake.release();
        return;
    }
    // A new thread takes this work itself; when it cannot start, the work waits for a free one.
    auto first = std::make_shared<std::function<void()>>(std::move(work));
    if (!sys::start_detached([shared = m_shared, first] { work_on(shared, std::move(*first)); })) {
        std::lock_guard lock(m_shared->mutex);
        --m_shared->threads;
        if (!m_shared->stopping && *first) {
            m_shared->queue.push_back(std::move(*first));
            m_shared->queued.store(true, std::memory_order_relaxed);
        }
    }
}

void BodyPool::stop()
{
    std::vector<std::shared_ptr<Sleeper>> idle;
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->stopping = true;
        m_shared->queue.clear();
        m_shared->queued.store(false, std::memory_order_relaxed);
        idle.swap(m_shared->idle);
    }
    for (const auto& sleeper : idle)
        sleeper->wake.release();
}

} // namespace mcp
