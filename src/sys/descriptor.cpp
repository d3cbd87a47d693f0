// Descriptor calls with OS error texts.
#include "sys/descriptor.h"

#include "core/text.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sys {

namespace {

Result<UniqueFd> opened(int fd)
{
    if (fd < 0)
        return fail(text::os_error(errno));
    return UniqueFd(fd);
}

} // namespace

Result<UniqueFd> open_folder(const std::filesystem::path& path)
{
    return opened(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

Result<UniqueFd> open_or_make_folder_at(int parent, const std::string& name)
{
    if (::mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST)
        return fail(text::os_error(errno));
    return opened(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

Result<UniqueFd> create_new_file_at(int folder, const std::string& name, unsigned mode)
{
    return opened(::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
        static_cast<mode_t>(mode & 07777)));
}

Result<UniqueFd> open_truncated(const std::filesystem::path& path, unsigned mode)
{
    return opened(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
        static_cast<mode_t>(mode & 07777)));
}

Result<UniqueFd> open_for_reading(const std::filesystem::path& path)
{
    return opened(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

Result<std::size_t> read_into(int fd, char* buffer, std::size_t size)
{
    for (;;) {
        const ssize_t n = ::read(fd, buffer, size);
        if (n >= 0)
            return static_cast<std::size_t>(n);
        if (errno != EINTR)
            return fail(text::os_error(errno));
    }
}

Result<void> write_all_at(int fd, std::uint64_t offset, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(text::os_error(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
        offset += static_cast<std::uint64_t>(n);
    }
    return {};
}

Result<void> sync_file(int fd)
{
    if (::fsync(fd) != 0)
        return fail(text::os_error(errno));
    return {};
}

Result<void> close_checked(UniqueFd fd)
{
    // The descriptor is gone after close whatever it answers, so it is never closed twice.
    if (::close(fd.release()) != 0)
        return fail(text::os_error(errno));
    return {};
}

} // namespace sys
