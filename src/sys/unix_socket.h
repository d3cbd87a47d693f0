// Unix stream sockets over the OS calls: connect, listen, accept, whole sends and exact reads
// with deadlines. Sends never raise SIGPIPE; a peer that has gone is an error like any other.
#pragma once

#include "core/result.h"
#include "sys/fd.h"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

namespace sys {

// Owns one socket descriptor and closes it.
class UnixSocket {
public:
    UnixSocket() = default;
    explicit UnixSocket(int fd)
        : m_fd(fd)
    {
    }

    int fd() const { return m_fd.get(); }
    // Hands the descriptor to a new owner.
    int release() { return m_fd.release(); }

private:
    UniqueFd m_fd;
};

using Deadline = std::chrono::steady_clock::time_point;

// A send that stays blocked longer than `send_timeout` (a full peer, a full backlog) fails.
Result<UnixSocket> connect_unix(const std::filesystem::path& path, std::chrono::milliseconds send_timeout);

// As connect_unix, but nullopt when nothing is at `path`.
Result<std::optional<UnixSocket>> connect_unix_if_present(const std::filesystem::path& path,
    std::chrono::milliseconds send_timeout);

Result<UnixSocket> listen_unix(const std::filesystem::path& path);

Result<UnixSocket> accept_unix(const UnixSocket& listener, Deadline deadline);

// Two connected sockets, neither blocking on its sends: a full peer is an error at once.
Result<std::pair<UnixSocket, UnixSocket>> socket_pair();

Result<void> send_all(const UnixSocket& socket, std::string_view bytes);

enum class Received { Complete, Closed, TimedOut };

// Fills `data` with exactly `length` bytes unless the peer hangs up or the deadline passes first.
Result<Received> receive_exact(const UnixSocket& socket, char* data, std::size_t length, Deadline deadline);

enum class PendingInput { Nothing, Data, Ended };
// What any stream socket has to read, looked at without taking it or waiting: nothing yet, data,
// or the end (the peer closed or reset its end).
PendingInput peek_input(int socket);

} // namespace sys
