// The pool. Its threads are detached and share the state, so stopping never depends on a piece
// that still runs. An idle thread sleeps on a semaphore of its own and is handed its work
// directly: posting is one futex wake, never a wait for other threads.
#include "core/pool.h"

#include "core/logging.h"
#include "sys/thread.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <semaphore>
#include <unordered_map>
#include <utility>
#include <vector>

namespace pool {

namespace {

using Work = std::function<void(Place)>;

// A thread that sleeps until it is handed work, or told to end (no work).
struct Sleeper {
    std::binary_semaphore wake { 0 };
    std::string key;
    Work work;
    Place place;
};

struct Key {
    std::deque<Work> queue;
    std::size_t running = 0; // places held
    bool ready = false;      // in the ring of keys whose turn comes
};

// A piece for a thread that is yet to start.
struct Start {
    std::string key;
    Work work;
    Place place;
};

// What to do once the lock is let go.
struct Actions {
    std::vector<std::shared_ptr<Sleeper>> wake;
    std::vector<Start> start;
};

} // namespace

struct Pool::Shared {
    explicit Shared(Options o)
        : options(std::move(o))
    {
    }
    const Options options;
    std::mutex mutex; // guards the fields below
    std::condition_variable ended; // told when the last thread ends
    std::unordered_map<std::string, Key> keys; // keys with work queued or a place held
    std::deque<std::string> ring; // keys with work queued and room to run it, in turn
    std::vector<std::shared_ptr<Sleeper>> idle; // the last one to sleep is woken first
    std::size_t threads = 0;
    bool stopping = false;
};

namespace {

using SharedPtr = std::shared_ptr<Pool::Shared>;

void release(const SharedPtr& shared, const std::string& key);

// A key's place: let go of when the last copy goes, unless the thread that ran the piece took
// it back itself.
struct Held {
    Held(SharedPtr pool, std::string name)
        : shared(std::move(pool))
        , key(std::move(name))
    {
    }
    ~Held()
    {
        if (armed)
            release(shared, key);
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

    SharedPtr shared;
    std::string key;
    bool armed = true;
};

// Under the lock: puts the key in the ring when its work may run now.
void offer(Pool::Shared& shared, const std::string& name, Key& key)
{
    if (!key.ready && !key.queue.empty() && key.running < shared.options.per_key) {
        key.ready = true;
        shared.ring.push_back(name);
    }
}

// Under the lock: a place of `name` is let go of.
void finished(Pool::Shared& shared, const std::string& name)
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

// Under the lock: the next key's next piece and its place, if any key has work that may run.
bool take(const SharedPtr& shared, std::string& name, Work& work, Place& place)
{
    while (!shared->ring.empty()) {
        name = std::move(shared->ring.front());
        shared->ring.pop_front();
        const auto it = shared->keys.find(name);
        if (it == shared->keys.end())
            continue;
        Key& key = it->second;
        key.ready = false;
        if (key.queue.empty())
            continue;
        work = std::move(key.queue.front());
        key.queue.pop_front();
        ++key.running;
        place = std::make_shared<Held>(shared, name);
        offer(*shared, name, key);
        return true;
    }
    return false;
}

// Under the lock: hands the work that may run to the threads that sleep, then to new threads
// while there is room for them.
Actions pump(const SharedPtr& shared)
{
    Actions actions;
    while (!shared->stopping && !shared->ring.empty()) {
        const bool sleeper = !shared->idle.empty();
        if (!sleeper && shared->threads >= shared->options.threads)
            break;
        Start piece;
        if (!take(shared, piece.key, piece.work, piece.place))
            break;
        if (sleeper) {
            auto woken = std::move(shared->idle.back());
            shared->idle.pop_back();
            woken->key = std::move(piece.key);
            woken->work = std::move(piece.work);
            woken->place = std::move(piece.place);
            actions.wake.push_back(std::move(woken));
        } else {
            ++shared->threads;
            actions.start.push_back(std::move(piece));
        }
    }
    return actions;
}

// Under the lock: the calling thread ends.
void end_thread(Pool::Shared& shared)
{
    if (--shared.threads == 0)
        shared.ended.notify_all();
}

void run(const Pool::Shared& shared, Work& work, const Place& place)
{
    try {
        work(place);
    } catch (const std::exception& error) {
        logging::write_line(shared.options.failed + ": " + error.what());
    }
    work = nullptr;
}

void perform(const SharedPtr& shared, Actions actions);

void serve(SharedPtr shared, std::string name, Work work, Place place)
{
    // Per thread on Linux: this thread and what it starts.
    if (shared->options.nice != 0)
        sys::nice_this_thread(shared->options.nice);
    const auto self = std::make_shared<Sleeper>();
    for (;;) {
        run(*shared, work, place);
        // The only copy left: the piece kept nothing of its place, which this thread gives back
        // below without a second look at the lock.
        const bool mine = place.use_count() == 1;
        if (mine)
            static_cast<Held*>(place.get())->armed = false;
        place.reset();
        {
            std::lock_guard lock(shared->mutex);
            if (mine)
                finished(*shared, name);
            if (shared->stopping) {
                end_thread(*shared);
                return;
            }
            if (!take(shared, name, work, place))
                shared->idle.push_back(self);
        }
        if (work)
            continue;
        for (;;) {
            if (self->wake.try_acquire_for(shared->options.idle_end))
                break;
            std::unique_lock lock(shared->mutex);
            const auto it = std::find(shared->idle.begin(), shared->idle.end(), self);
            if (it == shared->idle.end()) {
                // Handed work just now: the wake is on its way.
                lock.unlock();
                self->wake.acquire();
                break;
            }
            if (shared->threads > shared->options.kept) {
                shared->idle.erase(it);
                end_thread(*shared);
                return;
            }
            // A kept thread sleeps until it is needed: no pool grows while one of its threads is
            // idle, so this one never has to end later.
            lock.unlock();
            self->wake.acquire();
            break;
        }
        work = std::move(self->work);
        place = std::move(self->place);
        name = std::move(self->key);
        // Woken without work: the pool is stopping.
        if (!work) {
            std::lock_guard lock(shared->mutex);
            end_thread(*shared);
            return;
        }
    }
}

void perform(const SharedPtr& shared, Actions actions)
{
    for (const auto& sleeper : actions.wake)
        sleeper->wake.release();
    for (auto& start : actions.start) {
        // The thread takes the piece out of the box, so the thread's function keeps no copy of
        // its place (which would hold the key's share until the thread ends) or of its work.
        auto box = std::make_shared<Start>(std::move(start));
        auto started = sys::start_detached(
            [shared, box] { serve(shared, std::move(box->key), std::move(box->work), std::move(box->place)); });
        if (started)
            continue;
        Start& piece = *box;
        // Without a thread to spare the work waits for one already running.
        static_cast<Held*>(piece.place.get())->armed = false;
        Work dropped;
        {
            std::lock_guard lock(shared->mutex);
            end_thread(*shared);
            Key& key = shared->keys[piece.key];
            --key.running;
            if (shared->stopping)
                dropped = std::move(piece.work);
            else
                key.queue.push_front(std::move(piece.work));
            offer(*shared, piece.key, key);
            if (key.running == 0 && key.queue.empty() && !key.ready)
                shared->keys.erase(piece.key);
        }
    }
}

void release(const SharedPtr& shared, const std::string& key)
{
    Actions actions;
    {
        std::lock_guard lock(shared->mutex);
        finished(*shared, key);
        actions = pump(shared);
    }
    perform(shared, std::move(actions));
}

} // namespace

Pool::Pool(Options options)
    : m_shared(std::make_shared<Shared>(std::move(options)))
{
}

Pool::~Pool()
{
    stop();
}

void Pool::post(const std::string& key, std::function<void()> work)
{
    post(key, Work([work = std::move(work)](const Place&) { work(); }));
}

void Pool::post(const std::string& name, std::function<void(Place place)> work)
{
    Actions actions;
    {
        std::lock_guard lock(m_shared->mutex);
        if (m_shared->stopping)
            return; // dropped here, after the lock
        Key& key = m_shared->keys[name];
        key.queue.push_back(std::move(work));
        offer(*m_shared, name, key);
        actions = pump(m_shared);
    }
    perform(m_shared, std::move(actions));
}

void Pool::stop()
{
    std::vector<std::shared_ptr<Sleeper>> idle;
    std::unordered_map<std::string, Key> dropped;
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->stopping = true;
        for (auto& [name, key] : m_shared->keys)
            dropped[name].queue.swap(key.queue);
        m_shared->ring.clear();
        idle.swap(m_shared->idle);
    }
    for (const auto& sleeper : idle)
        sleeper->wake.release();
}

void Pool::stop_and_wait()
{
    stop();
    std::unique_lock lock(m_shared->mutex);
    m_shared->ended.wait(lock, [this] { return m_shared->threads == 0; });
}

} // namespace pool
