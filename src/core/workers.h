// A few kept threads for work that whoever hands it out could also do itself.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

class Workers {
public:
    // Up to `threads`: as many as the system would start, maybe none.
    explicit Workers(std::size_t threads);
    // Work not started by then is dropped; work running is waited for.
    ~Workers();
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    std::size_t threads() const;

    // Runs `work` on one of the threads, in about the order posted. False when it could not be
    // queued or no thread will run it: then the caller does the work itself.
    bool post(std::function<void()> work) noexcept;

    // work(0) .. work(pieces - 1), each once, on this thread and the threads in turn. It waits
    // only for pieces already taken, never for a thread that has not started (on a busy machine
    // one may start late or not at all). After one throws no further piece is started, and the
    // first exception is thrown here once the pieces taken are done.
    void share(std::size_t pieces, const std::function<void(std::size_t)>& work);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
