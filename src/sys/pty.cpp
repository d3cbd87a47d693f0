// Pseudo-terminals through /dev/ptmx, opened close-on-exec in the same call so that a child
// spawned by another thread at that moment never inherits either end.
#include "sys/pty.h"

#include "core/text.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace sys {

namespace {

// Reads after a stop, at most.
constexpr int READS_AFTER_STOP = 16;

Result<void> wait_writable(int fd)
{
    pollfd polled { fd, POLLOUT, 0 };
    for (;;) {
        const int ready = ::poll(&polled, 1, -1);
        if (ready > 0)
            return {};
        if (ready < 0 && errno != EINTR)
            return fail(text::os_error(errno));
    }
}

} // namespace

Result<Pipe> open_pipe()
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return fail(text::os_error(errno));
    return Pipe { UniqueFd(ends[0]), UniqueFd(ends[1]) };
}

Result<PtyPair> open_pty(std::uint16_t rows, std::uint16_t cols)
{
    PtyPair pair;
    pair.controller = UniqueFd(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
    if (!pair.controller)
        return fail(text::os_error(errno));
    if (::grantpt(pair.controller.get()) != 0 || ::unlockpt(pair.controller.get()) != 0)
        return fail(text::os_error(errno));
    char name[PATH_MAX];
    if (const int error = ::ptsname_r(pair.controller.get(), name, sizeof name); error != 0)
        return fail(text::os_error(error));
    pair.terminal_path = name;
    pair.terminal = UniqueFd(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!pair.terminal)
        return fail(text::os_error(errno));
    TRY_VOID(set_pty_size(pair.controller.get(), rows, cols));
    return pair;
}

Result<void> set_pty_size(int fd, std::uint16_t rows, std::uint16_t cols)
{
    winsize size {};
    size.ws_row = rows;
    size.ws_col = cols;
    if (::ioctl(fd, TIOCSWINSZ, &size) != 0)
        return fail(text::os_error(errno));
    return {};
}

Result<bool> is_canonical(int fd)
{
    termios modes {};
    if (::tcgetattr(fd, &modes) != 0)
        return fail(text::os_error(errno));
    return (modes.c_lflag & ICANON) != 0;
}

Result<UniqueFd> duplicate(int fd)
{
    UniqueFd copy(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (!copy)
        return fail(text::os_error(errno));
    return copy;
}

Result<ReadResult> read_some(int fd, char* buffer, std::size_t size)
{
    for (;;) {
        const ssize_t n = ::read(fd, buffer, size);
        if (n > 0)
            return ReadResult { ReadOutcome::Data, static_cast<std::size_t>(n) };
        if (n == 0 || errno == EIO)
            return ReadResult { ReadOutcome::Ended, 0 };
        if (errno == EAGAIN)
            return ReadResult { ReadOutcome::Empty, 0 };
        if (errno != EINTR)
            return fail(text::os_error(errno));
    }
}

Result<void> write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EAGAIN) {
            TRY_VOID(wait_writable(fd));
            continue;
        }
        if (n < 0 && errno != EINTR)
            return fail(text::os_error(errno));
    }
    return {};
}

Result<Waker> Waker::create()
{
    Waker waker;
    waker.m_fd = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!waker.m_fd)
        return fail(text::os_error(errno));
    return waker;
}

void Waker::wake() const
{
    // The counter is never read back, so the eventfd stays readable from now on.
    const std::uint64_t one = 1;
    (void)!::write(m_fd.get(), &one, sizeof one);
}

Result<Readiness> wait_readable(int fd, const Waker& waker, std::optional<std::chrono::milliseconds> timeout)
{
    pollfd polled[2] = { { fd, POLLIN, 0 }, { waker.fd(), POLLIN, 0 } };
    const int limit = timeout ? static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, timeout->count())) : -1;
    for (;;) {
        const int ready = ::poll(polled, 2, limit);
        if (ready > 0)
            return polled[1].revents ? Readiness::Woken : Readiness::Readable;
        if (ready == 0)
            return Readiness::TimedOut;
        if (ready < 0 && errno != EINTR)
            return fail(text::os_error(errno));
    }
}

Result<void> set_non_blocking(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)
        return fail(text::os_error(errno));
    return {};
}

void ReaderStop::stop()
{
    stopped.store(true, std::memory_order_relaxed);
    waker.wake();
}

void read_until_stopped(int fd, ReaderStop& stop, char* buffer, std::size_t size,
    const std::function<bool(std::string_view)>& on_data)
{
    int reads_after_stop = 0;
    for (;;) {
        if (stop.stopped.load(std::memory_order_relaxed) && ++reads_after_stop > READS_AFTER_STOP)
            return;
        auto read = read_some(fd, buffer, size);
        if (!read || read->outcome == ReadOutcome::Ended)
            return;
        if (read->outcome == ReadOutcome::Data) {
            if (!on_data(std::string_view(buffer, read->length)))
                return;
            continue;
        }
        if (stop.stopped.load(std::memory_order_relaxed))
            return;
        if (!wait_readable(fd, stop.waker))
            return;
    }
}

} // namespace sys
