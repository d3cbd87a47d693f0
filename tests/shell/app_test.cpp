#include "shell/app.h"

#include "sys/asio.h"
#include "shell/headless.h"
#include "shell/runtime.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>

namespace {

// A state object that owns an Asio timer bound to the run time, as a server or a PTY reader does.
struct TimerState {
    explicit TimerState(boost::asio::io_context& io)
        : timer(io)
    {
    }
    ~TimerState() { timer.cancel(); }

    boost::asio::steady_timer timer;
};

} // namespace

// The io_context must outlive every state object; the sanitizer build reports the
// use-after-free when it does not.
TEST(App, StateObjectsWithAsioObjectsTearDownBeforeTheRunTime)
{
    TempDir temp;
    auto fired = std::make_shared<std::atomic<bool>>(false);
    {
        shell::HeadlessApp app(temp.path);
        auto state = std::make_shared<TimerState>(app.runtime().io());
        state->timer.expires_after(std::chrono::hours(1));
        state->timer.async_wait([fired](const boost::system::error_code& error) {
            if (!error)
                *fired = true;
        });
        app.states().manage(std::move(state), "timer");
    }
    EXPECT_FALSE(*fired);
}
