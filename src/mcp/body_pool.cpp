// The body pool. Its threads are detached and share the queue, so stopping the pool never waits
// for a body that is still waiting for the user.
#include "mcp/body_pool.h"

#include "sys/thread.h"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>

namespace mcp {

struct BodyPool::Shared {
    std::size_t limit = 0;
    std::mutex mutex; // guards the fields below
    std::condition_variable ready;
    std::deque<std::function<void()>> queue;
    std::size_t threads = 0;
    std::size_t idle = 0;
    bool stopping = false;
};

namespace {

void work_on(const std::shared_ptr<BodyPool::Shared>& shared)
{
    for (;;) {
        std::function<void()> next;
        {
            std::unique_lock lock(shared->mutex);
            ++shared->idle;
            shared->ready.wait(lock, [&] { return shared->stopping || !shared->queue.empty(); });
            --shared->idle;
            if (shared->stopping) {
                --shared->threads;
                return;
            }
            next = std::move(shared->queue.front());
            shared->queue.pop_front();
        }
        try {
            next();
        } catch (const std::exception& error) {
            const std::string line = std::string("mcp: tool body failed: ") + error.what() + "\n";
            std::fputs(line.c_str(), stderr);
        }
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
    bool start = false;
    {
        std::lock_guard lock(m_shared->mutex);
        if (m_shared->stopping)
            return;
        m_shared->queue.push_back(std::move(work));
        // A new thread only when nobody is free to take the work and the limit allows one.
        if (m_shared->idle < m_shared->queue.size() && m_shared->threads < m_shared->limit) {
            ++m_shared->threads;
            start = true;
        }
    }
    m_shared->ready.notify_one();
    if (start && !sys::start_detached([shared = m_shared] { work_on(shared); })) {
        std::lock_guard lock(m_shared->mutex);
        --m_shared->threads;
    }
}

void BodyPool::stop()
{
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->stopping = true;
        m_shared->queue.clear();
    }
    m_shared->ready.notify_all();
}

} // namespace mcp
