// Holds the first stop of a launcher app where it begins, before it signals anything, until the
// test lets it go: at the latest when the hold goes, so a failed assertion leaves no stop waiting.
#pragma once

#include "apps/process_manager.h"

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>

class StopHold {
public:
    // Installed before any stop runs; the manager keeps its share of the hold after this goes.
    explicit StopHold(apps::ProcessManager& manager)
    {
        manager.before_ending = [held = shared](const std::string&) {
            if (held->first.exchange(false)) {
                held->reaching.set_value();
                held->released.wait();
            }
        };
    }
    StopHold(const StopHold&) = delete;
    StopHold& operator=(const StopHold&) = delete;
    ~StopHold() { release(); }

    // The first stop has begun and waits.
    bool reached(std::chrono::milliseconds limit) const
    {
        return shared->reached.wait_for(limit) == std::future_status::ready;
    }
    void release()
    {
        std::call_once(shared->once, [&] { shared->releasing.set_value(); });
    }

private:
    struct Shared {
        std::atomic<bool> first = true;
        std::promise<void> reaching;
        std::shared_future<void> reached = reaching.get_future().share();
        std::promise<void> releasing;
        std::shared_future<void> released = releasing.get_future().share();
        std::once_flag once;
    };
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();
};
