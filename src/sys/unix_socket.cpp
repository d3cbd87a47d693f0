// Unix stream sockets with OS error texts.
#include "sys/unix_socket.h"

#include "core/text.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>

namespace sys {

namespace {

Result<sockaddr_un> address_of(const std::filesystem::path& path)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const std::string& text = path.native();
    if (text.empty() || text.size() >= sizeof address.sun_path)
        return fail(text::os_error(ENAMETOOLONG));
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

Result<UnixSocket> new_socket()
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return fail(text::os_error(errno));
    return UnixSocket(fd);
}

// Milliseconds left until `deadline` for poll, rounded up so a wait never ends early.
int remaining_ms(Deadline deadline)
{
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero())
        return 0;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return ms > 60'000'000 ? 60'000'000 : static_cast<int>(ms);
}

// True when `fd` became readable before the deadline.
Result<bool> wait_readable(int fd, Deadline deadline)
{
    for (;;) {
        pollfd entry { fd, POLLIN, 0 };
        const int ready = ::poll(&entry, 1, remaining_ms(deadline));
        if (ready > 0)
            return true;
        if (ready == 0)
            return false;
        if (errno != EINTR)
            return fail(text::os_error(errno));
    }
}

} // namespace

namespace {

// Sets `missing`, when given, if no socket is at `path`.
Result<UnixSocket> connect_to(const std::filesystem::path& path, std::chrono::milliseconds send_timeout, bool* missing)
{
    TRY(address, address_of(path));
    TRY(socket, new_socket());
    // On Unix sockets the send timeout also bounds a connect waiting on a full backlog.
    timeval limit {};
    limit.tv_sec = static_cast<time_t>(send_timeout.count() / 1000);
    limit.tv_usec = static_cast<suseconds_t>((send_timeout.count() % 1000) * 1000);
    if (::setsockopt(socket.fd(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0)
        return fail(text::os_error(errno));
    while (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (missing && errno == ENOENT)
            *missing = true;
        if (errno != EINTR)
            return fail(text::os_error(errno));
    }
    return socket;
}

} // namespace

Result<UnixSocket> connect_unix(const std::filesystem::path& path, std::chrono::milliseconds send_timeout)
{
    return connect_to(path, send_timeout, nullptr);
}

Result<std::optional<UnixSocket>> connect_unix_if_present(const std::filesystem::path& path,
    std::chrono::milliseconds send_timeout)
{
    bool missing = false;
    auto socket = connect_to(path, send_timeout, &missing);
    if (missing)
        return std::optional<UnixSocket>();
    if (!socket)
        return fail(std::move(socket.error()));
    return std::optional<UnixSocket>(std::move(*socket));
}

Result<UnixSocket> listen_unix(const std::filesystem::path& path)
{
    TRY(address, address_of(path));
    TRY(socket, new_socket());
    if (::bind(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return fail(text::os_error(errno));
    if (::listen(socket.fd(), 16) != 0)
        return fail(text::os_error(errno));
    return socket;
}

Result<UnixSocket> accept_unix(const UnixSocket& listener, Deadline deadline)
{
    TRY(readable, wait_readable(listener.fd(), deadline));
    if (!readable)
        return fail(text::os_error(ETIMEDOUT));
    for (;;) {
        const int fd = ::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0)
            return UnixSocket(fd);
        if (errno != EINTR)
            return fail(text::os_error(errno));
    }
}

Result<std::pair<UnixSocket, UnixSocket>> socket_pair()
{
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) < 0)
        return fail(text::os_error(errno));
    return std::pair { UnixSocket(fds[0]), UnixSocket(fds[1]) };
}

Result<void> send_all(const UnixSocket& socket, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::send(socket.fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(text::os_error(errno == EAGAIN ? ETIMEDOUT : errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

Result<Received> receive_exact(const UnixSocket& socket, char* data, std::size_t length, Deadline deadline)
{
    std::size_t filled = 0;
    while (filled < length) {
        TRY(readable, wait_readable(socket.fd(), deadline));
        if (!readable)
            return Received::TimedOut;
        const ssize_t n = ::recv(socket.fd(), data + filled, length - filled, 0);
        if (n > 0) {
            filled += static_cast<std::size_t>(n);
        } else if (n == 0) {
            return Received::Closed;
        } else if (errno != EINTR) {
            return fail(text::os_error(errno));
        }
    }
    return Received::Complete;
}

PendingInput peek_input(int socket)
{
    char byte = 0;
    for (;;) {
        const ssize_t n = ::recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n > 0)
            return PendingInput::Data;
        if (n == 0)
            return PendingInput::Ended;
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? PendingInput::Nothing : PendingInput::Ended;
    }
}

} // namespace sys
