// The async run time: worker threads for tasks, a blocking pool, the serial command thread, and
// lanes: work that holds one resource, ordered behind earlier work on an overlapping one.
#pragma once

#include "core/lanes.h"
#include "core/result.h"

#include <functional>
#include <future>
#include <memory>
#include <string>

namespace boost::asio {
class io_context;
}

namespace shell {

using Lane = lanes::Lane;

class Runtime {
public:
    Runtime();
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // A task of the async run time; several run at once.
    void spawn(std::function<void()> task);
    // Work that may block for long (downloads, child processes). It must never wait for other
    // work of the pool: that may not have started, and would wait for it in turn.
    void spawn_blocking(std::function<void()> work);
    // Synchronous commands: one at a time, in the order they were queued.
    void run_command(std::function<void()> command);
    // A turn among the commands for work on the calling thread: taken at once when no command
    // runs or waits, else once the commands queued before it have ended. Taking one in a command
    // would wait for itself. Empty once the run time stops.
    lanes::Turn take_turn();
    // Lane work runs on the blocking pool once every earlier lane work on an overlapping lane has
    // ended, so work on unrelated resources runs side by side and never waits for one another.
    void run_in_lane(Lane lane, std::function<void()> work);

    boost::asio::io_context& io();

    // Joins every thread and drops work that has not started; the io_context itself lives
    // until the run time is destroyed. Safe to call more than once.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace shell
