// Pseudo-terminals and the descriptor calls their users need: open a pair, resize it, read and
// write the controlling end, and wake a thread that waits on it.
#pragma once

#include "core/result.h"
#include "sys/fd.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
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

// The end-of-file character of the terminal's current settings (0 when it has none).
Result<unsigned char> end_of_file_character(int fd);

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

// Writes what fits now, without waiting; returns how many bytes went.
Result<std::size_t> write_now(int fd, std::string_view bytes);

// Wakes threads waiting in `wait_readable`; it stays woken once woken.
class Waker {
public:
    static Result<Waker> create();
    void wake() const;
    int fd() const { return m_fd.get(); }

private:
    UniqueFd m_fd;
};

enum class Readiness { Readable, Woken };
// Waits until `fd` has something to read (or has ended) or `waker` was woken.
Result<Readiness> wait_readable(int fd, const Waker& waker);

} // namespace sys
