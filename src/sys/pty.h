// Pseudo-terminals and the descriptor calls their users need: open a pair, resize it, read and
// write the controlling end, and wake a thread that waits on it.
#pragma once

#include "core/result.h"
#include "sys/fd.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <sys/types.h>

namespace sys {

struct Pipe {
    UniqueFd read_end;
    UniqueFd write_end;
};
// Both ends close-on-exec and blocking.
Result<Pipe> open_pipe();

struct PtyPair {
    // Non-blocking, so its reader can also watch a waker; writes wait for room themselves.
    UniqueFd controller;
    UniqueFd terminal;
    std::filesystem::path terminal_path;
};

// Both ends are close-on-exec and neither becomes our controlling terminal.
Result<PtyPair> open_pty(std::uint16_t rows, std::uint16_t cols);

// Pixel sizes are always 0.
Result<void> set_pty_size(int fd, std::uint16_t rows, std::uint16_t cols);

// Whether the terminal's line discipline is canonical (ICANON): input reaches its reader a line
// at a time, not key by key.
Result<bool> is_canonical(int fd);

// A close-on-exec duplicate sharing the same open file.
Result<UniqueFd> duplicate(int fd);

enum class ReadOutcome { Data, Ended, Empty };
struct ReadResult {
    ReadOutcome outcome = ReadOutcome::Ended;
    std::size_t length = 0;
};
// One read. A hung-up terminal (EIO) reads as the end; Empty means a non-blocking descriptor had
// nothing yet.
Result<ReadResult> read_some(int fd, char* buffer, std::size_t size);

// Writes every byte, waiting for room on a non-blocking descriptor.
Result<void> write_all(int fd, std::string_view bytes);

// Wakes threads waiting in `wait_readable`; it stays woken once woken.
class Waker {
public:
    static Result<Waker> create();
    void wake() const;
    int fd() const { return m_fd.get(); }

private:
    UniqueFd m_fd;
};

enum class Readiness { Readable, Woken, TimedOut };
// Waits until `fd` has something to read (or has ended) or `waker` was woken; with a timeout,
// at most that long.
Result<Readiness> wait_readable(int fd, const Waker& waker, std::optional<std::chrono::milliseconds> timeout = {});

// Makes reads of `fd` return at once when nothing is there.
Result<void> set_non_blocking(int fd);

// Tells readers of a descriptor that something else may keep open to stop anyway.
struct ReaderStop {
    Waker waker;
    std::atomic<bool> stopped = false;
    void stop();
};

// Reads the non-blocking `fd` and hands each chunk to `on_data` until the end of input, a read
// error, `on_data` returning false, or `stop`; what was already waiting at the stop still goes
// out, a bounded number of reads, so a writer that never pauses cannot keep the reader alive.
void read_until_stopped(int fd, ReaderStop& stop, char* buffer, std::size_t size,
    const std::function<bool(std::string_view)>& on_data);

} // namespace sys
