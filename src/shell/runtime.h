// The async run time: worker threads for tasks, a blocking pool, and the serial command thread.
#pragma once

#include <functional>
#include <memory>

namespace boost::asio {
class io_context;
}

namespace shell {

class Runtime {
public:
    Runtime();
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // A task of the async run time; several run at once.
    void spawn(std::function<void()> task);
    // Work that may block for long (downloads, child processes).
    void spawn_blocking(std::function<void()> work);
    // Synchronous commands: one at a time, in the order they were queued.
    void run_command(std::function<void()> command);

    boost::asio::io_context& io();

    // Joins every thread and drops work that has not started; the io_context itself lives
    // until the run time is destroyed. Safe to call more than once.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace shell
