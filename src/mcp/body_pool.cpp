// The body pool. Its threads are detached and share the queues, so stopping the pool never
// waits for a body that is still running. An idle thread sleeps on a semaphore of its own and is
// handed its work directly: posting is one futex wake, never a wait for other threads.
#include "mcp/body_pool.h"

#include "core/logging.h"
#include "sys/thread.h"

#include <deque>
#include <mutex>
#include <semaphore>
#include <sys/resource.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace mcp {

namespace {

// A thread that sleeps until it is handed work or told to stop (no work).
struct Sleeper {
    std::binary_semaphore wake { 0 };
    std::string key;
    std::function<void()> work;
};

struct Key {
    std::deque<std::function<void()>> queue;
    std::size_t running = 0;
    bool ready = false; // in the ring of keys whose turn comes
};

} // namespace

struct BodyPool::Shared {
    std::size_t limit = 0;
    std::size_t per_key = 0;
    int nice = 0;
    std::mutex mutex; // guards the fields below
    std::unordered_map<std::string, Key> keys; // keys with work queued or running
    std::deque<std::string> ring; // keys with work queued and room to run it, in turn
    std::vector<std::shared_ptr<Sleeper>> idle; // the last one to sleep is woken first
    std::size_t threads = 0;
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

// Under the lock: puts the key in the ring when its work may run now.
void offer(BodyPool::Shared& shared, const std::string& name, Key& key)
{
    if (!key.ready && !key.queue.empty() && key.running < shared.per_key) {
        key.ready = true;
        shared.ring.push_back(name);
    }
}

// Under the lock: the piece that `key` finished is done.
void finished(BodyPool::Shared& shared, const std::string& name)
{
    const auto it = shared.keys.find(name);
    if (it == shared.keys.end())
        return;
    --it->second.running;
    if (it->second.running == 0 && it->second.queue.empty() && !it->second.ready) {
        shared.keys.erase(it);
        return;
    }
    offer(shared, name, it->second);
}

// Under the lock: the next key's next piece, if any key has work that may run.
bool take(BodyPool::Shared& shared, std::string& name, std::function<void()>& work)
{
    while (!shared.ring.empty()) {
        name = std::move(shared.ring.front());
        shared.ring.pop_front();
        const auto it = shared.keys.find(name);
        if (it == shared.keys.end())
            continue;
        Key& key = it->second;
        key.ready = false;
        if (key.queue.empty())
            continue;
        work = std::move(key.queue.front());
        key.queue.pop_front();
        ++key.running;
        offer(shared, name, key);
        return true;
    }
    return false;
}

void work_on(const std::shared_ptr<BodyPool::Shared>& shared, std::string name, std::function<void()> work)
{
    // Per thread on Linux: this thread and what it starts.
    if (shared->nice != 0)
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), shared->nice);
    const auto self = std::make_shared<Sleeper>();
    for (;;) {
        run(work);
        {
            std::lock_guard lock(shared->mutex);
            finished(*shared, name);
            if (shared->stopping) {
                --shared->threads;
                return;
            }
            if (!take(*shared, name, work))
                shared->idle.push_back(self);
        }
        if (!work) {
            self->wake.acquire();
            work = std::move(self->work);
            name = std::move(self->key);
            // Woken without work: the pool is stopping.
            if (!work) {
                std::lock_guard lock(shared->mutex);
                --shared->threads;
                return;
            }
        }
    }
}

} // namespace

BodyPool::BodyPool(std::size_t threads, std::size_t per_key, int nice)
    : m_shared(std::make_shared<Shared>())
{
    m_shared->limit = threads;
    m_shared->per_key = per_key;
    m_shared->nice = nice;
}

BodyPool::~BodyPool()
{
    stop();
}

void BodyPool::post(const std::string& name, std::function<void()> work)
{
    std::shared_ptr<Sleeper> sleeper;
    {
        std::lock_guard lock(m_shared->mutex);
        if (m_shared->stopping)
            return;
        Key& key = m_shared->keys[name];
        const bool may_run = key.queue.empty() && key.running < m_shared->per_key;
        if (may_run && !m_shared->idle.empty()) {
            sleeper = std::move(m_shared->idle.back());
            m_shared->idle.pop_back();
            sleeper->key = name;
            sleeper->work = std::move(work);
            ++key.running;
        } else if (may_run && m_shared->threads < m_shared->limit) {
            ++m_shared->threads;
            ++key.running;
        } else {
            key.queue.push_back(std::move(work));
            offer(*m_shared, name, key);
            // Work that may run and a thread that sleeps never wait for each other.
            std::string next;
            std::function<void()> piece;
            if (m_shared->idle.empty() || !take(*m_shared, next, piece))
                return;
            sleeper = std::move(m_shared->idle.back());
            m_shared->idle.pop_back();
            sleeper->key = std::move(next);
            sleeper->work = std::move(piece);
        }
    }
    if (sleeper) {
        sleeper->wake.release();
        return;
    }
    // A new thread takes this work itself; when it cannot start, the work waits for a free one.
    auto first = std::make_shared<std::function<void()>>(std::move(work));
    if (!sys::start_detached([shared = m_shared, name, first] { work_on(shared, name, std::move(*first)); })) {
        std::lock_guard lock(m_shared->mutex);
        --m_shared->threads;
        Key& key = m_shared->keys[name];
        --key.running;
        if (!m_shared->stopping && *first) {
            key.queue.push_front(std::move(*first));
            offer(*m_shared, name, key);
        }
    }
}

void BodyPool::stop()
{
    std::vector<std::shared_ptr<Sleeper>> idle;
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->stopping = true;
        for (auto& [name, key] : m_shared->keys)
            key.queue.clear();
        m_shared->ring.clear();
        idle.swap(m_shared->idle);
    }
    for (const auto& sleeper : idle)
        sleeper->wake.release();
}

} // namespace mcp
