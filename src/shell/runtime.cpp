// The async run time on Asio: an io_context served by worker threads, a thread pool for
// blocking work and one command thread that keeps synchronous commands in arrival order.
#include "shell/runtime.h"

#include "sys/asio.h"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace shell {

namespace {

void run_guarded(const std::function<void()>& work)
{
    try {
        work();
    } catch (const std::exception& error) {
        const std::string line = std::string("runtime: task failed: ") + error.what() + "\n";
        std::fputs(line.c_str(), stderr);
    }
}

} // namespace

struct Runtime::Impl {
    boost::asio::io_context io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard { io.get_executor() };
    std::vector<std::thread> workers;
    boost::asio::thread_pool blocking { 16 };

    std::mutex commands_mutex; // guards commands and stopping
    std::condition_variable commands_ready;
    std::deque<std::function<void()>> commands;
    bool stopping = false;
    std::thread command_thread;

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
        if (command_thread.joinable())
            command_thread.join();
        guard.reset();
        io.stop();
        for (auto& worker : workers)
            worker.join();
        workers.clear();
        blocking.join();
    }

    void serve_commands()
    {
        for (;;) {
            std::function<void()> next;
            {
                std::unique_lock lock(commands_mutex);
                commands_ready.wait(lock, [this] { return stopping || !commands.empty(); });
                if (commands.empty())
                    return;
                next = std::move(commands.front());
                commands.pop_front();
            }
            run_guarded(next);
        }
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
    boost::asio::post(m_impl->blocking, [work = std::move(work)] { run_guarded(work); });
}

void Runtime::run_command(std::function<void()> command)
{
    {
        std::lock_guard lock(m_impl->commands_mutex);
        m_impl->commands.push_back(std::move(command));
    }
    m_impl->commands_ready.notify_one();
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
