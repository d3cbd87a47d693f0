// The async run time on Asio: an io_context served by worker threads, the pool for blocking
// work, one command thread that keeps synchronous commands in arrival order, and the lanes,
// which run on the pool.
#include "shell/runtime.h"

#include "core/logging.h"
#include "core/pool.h"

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

// The page's blocking work all goes under one key: a thread more starts whenever work arrives and
// none is free, up to a cap that only bounds a flood, so a job that blocks for minutes (a
// download, a login shell that hangs) holds up no other job; the kept threads serve the usual
// few jobs without starting any, and one that has had nothing to do for a while ends.
constexpr std::string_view PAGE_KEY = "page";
pool::Options blocking_options()
{
    pool::Options options;
    options.threads = 512;
    options.per_key = options.threads;
    options.kept = 4;
    options.idle_end = std::chrono::seconds(10);
    options.failed = "runtime: task failed";
    return options;
}

} // namespace

struct Runtime::Impl {
    boost::asio::io_context io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard { io.get_executor() };
    std::vector<std::thread> workers;
    pool::Pool blocking { blocking_options() };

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
        blocking.stop_and_wait();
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
        blocking.post(std::string(PAGE_KEY), [this, item] {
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
    m_impl->blocking.post(std::string(PAGE_KEY), std::move(work));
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
