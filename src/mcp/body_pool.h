// The threads that run tool bodies: up to a fixed number at once, started as work arrives; more
// work waits its turn. A body may block for minutes on an approval, which is why these are not
// the I/O threads.
#pragma once

#include <functional>
#include <memory>

namespace mcp {

inline constexpr std::size_t BODY_THREADS = 64;

class BodyPool {
public:
    explicit BodyPool(std::size_t threads = BODY_THREADS);
    // Stops taking work; queued work is dropped, running bodies finish on their own threads.
    ~BodyPool();
    BodyPool(const BodyPool&) = delete;
    BodyPool& operator=(const BodyPool&) = delete;

    void post(std::function<void()> work);
    void stop();

    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
};

} // namespace mcp
