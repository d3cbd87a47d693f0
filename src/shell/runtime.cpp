// The async run time on Asio: an io_context served by worker threads, a thread pool for
// blocking work, one command thread that keeps synchronous commands in arrival order, and the
// lanes, which run on the blocking pool.
#include "shell/runtime.h"

#include "core/logging.h"

#include "sys/asio.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace shell {

namespace {

void run_guarded(const std::function<void()>& work)
{
    try {
        work();
    } catch (const std::exception& error) {
        logging::write_line(std::string("runtime: task failed: ") + error.what());
    }
}

struct LaneWork {
    Lane lane;
    std::function<void()> work;
    bool running = false;
};

// Threads for blocking work: one more starts whenever work arrives and none is free, up to a
// cap, and one that has had nothing to do for a while ends. A job that blocks for minutes (a
// download, a login shell that hangs) so holds up no other job, which a fixed number of
// threads would once that many such jobs ran.
class BlockingPool {
public:
    BlockingPool()
    {
        std::lock_guard lock(m_mutex);
        for (std::size_t i = 0; i < KEPT_THREADS; ++i)
            start_thread();
    }

    ~BlockingPool() { join(); }

    void post(std::function<void()> work)
    {
        std::list<std::thread> ended;
        {
            std::lock_guard lock(m_mutex);
            if (m_stopping)
                return; // dropped here, after the lock: dropping it may answer its caller
            m_queue.push_back(std::move(work));
            // Each idle thread takes one job: a thread more for any job beyond them.
            if (m_queue.size() > m_idle && m_threads.size() < MOST_THREADS)
                start_thread();
            ended.swap(m_ended);
        }
        m_ready.notify_one();
        for (auto& thread : ended)
            thread.join();
    }

    // Runs the work already queued, then joins every thread; later work is dropped.
    void join()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_ready.notify_all();
        // The threads still running move themselves to m_ended as they end.
        std::list<std::thread> ended;
        {
            std::unique_lock lock(m_mutex);
            m_all_ended.wait(lock, [this] { return m_threads.empty(); });
            ended.swap(m_ended);
        }
        for (auto& thread : ended)
            thread.join();
    }

private:
    // The cap only bounds a flood; the kept threads serve the usual few jobs without starting any.
    static constexpr std::size_t MOST_THREADS = 512;
    static constexpr std::size_t KEPT_THREADS = 4;
    static constexpr auto IDLE_END = std::chrono::seconds(10);

    // Under m_mutex. Without a thread to spare the work waits for one already running.
    void start_thread()
    {
        const auto slot = m_threads.emplace(m_threads.end());
        try {
            *slot = std::thread([this, slot] { serve(slot); });
        } catch (const std::system_error&) {
            m_threads.erase(slot);
        }
    }

    void serve(std::list<std::thread>::iterator self)
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            if (m_queue.empty()) {
                if (m_stopping)
                    break;
                ++m_idle;
                const bool woken = m_ready.wait_for(lock, IDLE_END, [this] { return !m_queue.empty() || m_stopping; });
                --m_idle;
                if (!woken && m_threads.size() > KEPT_THREADS)
                    break;
                continue;
            }
            auto work = std::move(m_queue.front());
            m_queue.pop_front();
            lock.unlock();
            run_guarded(work);
            work = nullptr;
            lock.lock();
        }
        // Joined by whoever posts next, or by join().
        m_ended.splice(m_ended.end(), m_threads, self);
        if (m_threads.empty())
            m_all_ended.notify_all();
    }

    std::mutex m_mutex; // guards the fields below
    std::condition_variable m_ready;
    std::condition_variable m_all_ended;
    std::deque<std::function<void()>> m_queue;
    std::list<std::thread> m_threads; // running
    std::list<std::thread> m_ended;   // returned from serve, not yet joined
    std::size_t m_idle = 0;
    bool m_stopping = false;
};

} // namespace

struct Runtime::Impl {
    boost::asio::io_context io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard { io.get_executor() };
    std::vector<std::thread> workers;
    BlockingPool blocking;

    std::mutex commands_mutex; // guards commands, commands_busy and stopping
    std::condition_variable commands_ready;
    std::deque<std::function<void()>> commands;
    // A command runs, or a turn taken at once is held.
    bool commands_busy = false;
    bool stopping = false;
    std::thread command_thread;

    std::mutex lanes_mutex; // guards lane_work and lanes_stopping
    std::list<LaneWork> lane_work; // in arrival order, until each has run
    bool lanes_stopping = false;

    Impl()
    {
        const unsigned count = std::max(2u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < count; ++i)
            workers.emplace_back([this] { io.run(); });
        command_thread = std::thread([this] { serve_commands(); });
    }

    ~Impl() { stop(); }

    void stop()
    {
        {
            std::lock_guard lock(commands_mutex);
            stopping = true;
        }
        commands_ready.notify_all();
        // Dropped work goes after the lock: dropping it may answer its caller.
        std::list<LaneWork> dropped;
        {
            std::lock_guard lock(lanes_mutex);
            lanes_stopping = true;
            for (auto it = lane_work.begin(); it != lane_work.end();) {
                auto next = std::next(it);
                if (!it->running)
                    dropped.splice(dropped.end(), lane_work, it);
                it = next;
            }
        }
        dropped.clear();
        if (command_thread.joinable())
            command_thread.join();
        guard.reset();
        io.stop();
        for (auto& worker : workers)
            worker.join();
        workers.clear();
        blocking.join();
    }

    void queue_in_lane(Lane lane, std::function<void()> work)
    {
        std::list<LaneWork>::iterator added;
        {
            std::lock_guard lock(lanes_mutex);
            if (lanes_stopping)
                return;
            added = lane_work.insert(lane_work.end(), LaneWork { std::move(lane), std::move(work) });
            if (!may_start(added))
                return;
            added->running = true;
        }
        start(added);
    }

    // Under lanes_mutex: no earlier work overlaps this one.
    bool may_start(std::list<LaneWork>::iterator candidate)
    {
        for (auto it = lane_work.begin(); it != candidate; ++it)
            if (lanes::overlaps(it->lane, candidate->lane))
                return false;
        return true;
    }

    void start(std::list<LaneWork>::iterator item)
    {
        blocking.post([this, item] {
            run_guarded(item->work);
            finish(item);
        });
    }

    void finish(std::list<LaneWork>::iterator done)
    {
        std::vector<std::list<LaneWork>::iterator> ready;
        std::function<void()> finished;
        {
            std::lock_guard lock(lanes_mutex);
            finished = std::move(done->work);
            lane_work.erase(done);
            if (!lanes_stopping)
                for (auto it = lane_work.begin(); it != lane_work.end(); ++it)
                    if (!it->running && may_start(it)) {
                        it->running = true;
                        ready.push_back(it);
                    }
        }
        for (auto item : ready)
            start(item);
    }

    void serve_commands()
    {
        for (;;) {
            std::function<void()> next;
            {
                std::unique_lock lock(commands_mutex);
                commands_ready.wait(lock, [this] { return !commands_busy && (stopping || !commands.empty()); });
                if (commands.empty())
                    return;
                next = std::move(commands.front());
                commands.pop_front();
                commands_busy = true;
            }
            run_guarded(next);
            next = nullptr;
            {
                std::lock_guard lock(commands_mutex);
                commands_busy = false;
            }
        }
    }

    void end_turn()
    {
        {
            std::lock_guard lock(commands_mutex);
            commands_busy = false;
        }
        commands_ready.notify_one();
    }

    // Behind other commands a turn is a command of its own, which keeps the command thread
    // waiting until the turn is released.
    struct QueuedTurn {
        std::mutex mutex; // guards the flags
        std::condition_variable changed;
        bool granted = false;
        bool released = false;
    };

    lanes::Turn take_turn()
    {
        auto queued = std::make_shared<QueuedTurn>();
        {
            std::lock_guard lock(commands_mutex);
            if (stopping)
                return {};
            if (!commands_busy && commands.empty()) {
                commands_busy = true;
                return lanes::Turn([this] { end_turn(); });
            }
            // The command thread runs every queued command before it ends, so this one is granted.
            commands.push_back([queued] {
                std::unique_lock turn(queued->mutex);
                queued->granted = true;
                queued->changed.notify_all();
                queued->changed.wait(turn, [&] { return queued->released; });
            });
        }
        commands_ready.notify_one();
        std::unique_lock turn(queued->mutex);
        queued->changed.wait(turn, [&] { return queued->granted; });
        return lanes::Turn([queued] {
            std::lock_guard lock(queued->mutex);
            queued->released = true;
            queued->changed.notify_all();
        });
    }
};

Runtime::Runtime()
    : m_impl(std::make_unique<Impl>())
{
}

Runtime::~Runtime() = default;

void Runtime::spawn(std::function<void()> task)
{
    boost::asio::post(m_impl->io, [task = std::move(task)] { run_guarded(task); });
}

void Runtime::spawn_blocking(std::function<void()> work)
{
    m_impl->blocking.post(std::move(work));
}

void Runtime::run_command(std::function<void()> command)
{
    {
        std::lock_guard lock(m_impl->commands_mutex);
        m_impl->commands.push_back(std::move(command));
    }
    m_impl->commands_ready.notify_one();
}

lanes::Turn Runtime::take_turn()
{
    return m_impl->take_turn();
}

void Runtime::run_in_lane(Lane lane, std::function<void()> work)
{
    m_impl->queue_in_lane(std::move(lane), std::move(work));
}

boost::asio::io_context& Runtime::io()
{
    return m_impl->io;
}

void Runtime::stop()
{
    m_impl->stop();
}

} // namespace shell
