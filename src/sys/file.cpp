// Whole-file reads and writes with OS error texts.
#include "sys/file.h"

#include "core/text.h"
#include "sys/fd.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sys {

namespace {

Result<std::string> read_fd(int fd)
{
    std::string data;
    struct stat info {};
    if (fstat(fd, &info) == 0 && info.st_size > 0)
        data.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            data.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0) {
            return data;
        } else if (errno != EINTR) {
            return fail(text::os_error(errno));
        }
    }
}

Result<std::optional<std::string>> read_impl(const std::filesystem::path& path, bool missing_ok)
{
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        const int error = errno;
        if (missing_ok && error == ENOENT)
            return std::optional<std::string>();
        return fail(text::os_error(error));
    }
    auto data = read_fd(fd.get());
    if (!data)
        return fail(data.error());
    return std::optional<std::string>(std::move(*data));
}

std::atomic<unsigned> temporary_counter { 0 };

// Refuses folders, pipes, sockets and devices.
Result<void> check_regular(const struct stat& info)
{
    if (S_ISDIR(info.st_mode))
        return fail(text::os_error(EISDIR));
    if (!S_ISREG(info.st_mode))
        return fail(std::string(NOT_REGULAR_FILE));
    return {};
}

Result<void> check_open_regular(int fd)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return fail(text::os_error(errno));
    return check_regular(info);
}

constexpr std::string_view TEMPORARY_SUFFIX = ".tmp";

// "." + the file's name + "." + the writer's pid + "-" + a counter + ".tmp".
std::filesystem::path temporary_for(const std::filesystem::path& path)
{
    std::filesystem::path temporary = path;
    temporary.replace_filename("." + path.filename().string() + "." + std::to_string(::getpid()) + "-"
        + std::to_string(temporary_counter.fetch_add(1)) + std::string(TEMPORARY_SUFFIX));
    return temporary;
}

bool all_digits(std::string_view text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// The writer's pid when `name` has the form temporary_for gives.
std::optional<pid_t> temporary_writer(std::string_view name)
{
    if (!name.starts_with('.') || !name.ends_with(TEMPORARY_SUFFIX))
        return std::nullopt;
    name.remove_suffix(TEMPORARY_SUFFIX.size());
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot < 2)
        return std::nullopt;
    const std::string_view stamp = name.substr(dot + 1);
    const auto dash = stamp.find('-');
    if (dash == std::string_view::npos || !all_digits(stamp.substr(0, dash)) || !all_digits(stamp.substr(dash + 1))
        || dash > 9)
        return std::nullopt;
    return static_cast<pid_t>(std::stol(std::string(stamp.substr(0, dash))));
}

bool process_exists(pid_t pid)
{
    return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

Result<void> replace_impl(const std::filesystem::path& path, std::string_view bytes, std::optional<unsigned> mode)
{
    // A leading dot and a ".tmp" suffix keep the temporary out of every listing by extension;
    // the pid tells a later start whether its writer is gone.
    const std::filesystem::path temporary = temporary_for(path);
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode ? static_cast<mode_t>(*mode & 0777) : 0644);
    if (fd < 0)
        return fail(text::os_error(errno));
    Result<void> written;
    if (mode && ::fchmod(fd, static_cast<mode_t>(*mode)) != 0)
        written = fail(text::os_error(errno));
    if (written)
        written = write_all(fd, bytes);
    if (written && ::fsync(fd) != 0)
        written = fail(text::os_error(errno));
    if (::close(fd) != 0 && written)
        written = fail(text::os_error(errno));
    if (written && ::rename(temporary.c_str(), path.c_str()) != 0)
        written = fail(text::os_error(errno));
    if (!written)
        ::unlink(temporary.c_str());
    return written;
}

} // namespace

Result<std::string> read_file(const std::filesystem::path& path)
{
    TRY(data, read_impl(path, false));
    // Never empty when a missing file is an error.
    return std::move(data).value_or(std::string());
}

Result<std::optional<std::string>> read_file_if_exists(const std::filesystem::path& path)
{
    return read_impl(path, true);
}

Result<void> replace_file(const std::filesystem::path& path, std::string_view bytes)
{
    return replace_impl(path, bytes, std::nullopt);
}

Result<void> replace_file(const std::filesystem::path& path, std::string_view bytes, unsigned mode)
{
    return replace_impl(path, bytes, mode);
}

void remove_abandoned_temporaries(const std::filesystem::path& folder)
{
    std::error_code error;
    std::filesystem::directory_iterator listing(folder, error);
    for (const std::filesystem::directory_iterator end; !error && listing != end; listing.increment(error)) {
        const auto writer = temporary_writer(listing->path().filename().string());
        std::error_code kind_error;
        if (!writer || process_exists(*writer) || listing->is_symlink(kind_error)
            || !listing->is_regular_file(kind_error))
            continue;
        ::unlink(listing->path().c_str());
    }
}

Result<void> remove_file_if_exists(const std::filesystem::path& path)
{
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return fail(text::os_error(errno));
    return {};
}

namespace {

std::int64_t nanoseconds(const struct timespec& time)
{
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

FileStamp stamp_of(const struct stat& info)
{
    return FileStamp {
        .size = static_cast<std::uint64_t>(std::max<off_t>(info.st_size, 0)),
        .modified_ns = nanoseconds(info.st_mtim),
        .changed_ns = nanoseconds(info.st_ctim),
        .inode = static_cast<std::uint64_t>(info.st_ino),
        .links = static_cast<std::uint64_t>(info.st_nlink),
    };
}

// The open file, checked to be a regular one, with what fstat says of it.
Result<BoundedRead> start_bounded_read(int fd)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return fail(text::os_error(errno));
    TRY_VOID(check_regular(info));
    BoundedRead read;
    read.stamp = stamp_of(info);
    if (info.st_mtim.tv_sec >= 0)
        read.modified = info.st_mtim.tv_sec;
    read.size = static_cast<std::uint64_t>(std::max<off_t>(info.st_size, 0));
    return read;
}

Result<BoundedRead> finish_bounded_read(int fd, BoundedRead read, std::uint64_t limit)
{
    // The file may grow while it is read: the limit counts bytes read, not the size seen first.
    const std::uint64_t wanted = limit == UINT64_MAX ? limit : limit + 1;
    read.bytes.reserve(static_cast<std::size_t>(std::min(wanted, read.size)));
    char buffer[65536];
    while (read.bytes.size() < wanted) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0)
            read.bytes.append(buffer, static_cast<std::size_t>(n));
        else if (n == 0)
            break;
        else if (errno != EINTR)
            return fail(text::os_error(errno));
    }
    if (read.bytes.size() > wanted)
        read.bytes.resize(static_cast<std::size_t>(wanted));
    read.over_limit = read.bytes.size() > limit;
    return read;
}

} // namespace

Result<FileStamp> stamp_at(int folder, const std::string& name)
{
    struct stat info {};
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return fail(text::os_error(errno));
    TRY_VOID(check_regular(info));
    return stamp_of(info);
}

Result<std::optional<FileStamp>> stamp_of_path(const std::filesystem::path& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return std::optional<FileStamp>();
        return fail(text::os_error(errno));
    }
    return std::optional<FileStamp>(stamp_of(info));
}

Result<BoundedRead> read_regular_file_at(int folder, const std::string& name, std::uint64_t limit)
{
    UniqueFd fd(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd)
        return fail(text::os_error(errno));
    TRY(read, start_bounded_read(fd.get()));
    return finish_bounded_read(fd.get(), std::move(read), limit);
}

Result<BoundedRead> read_regular_file_bounded(const std::filesystem::path& path, std::uint64_t limit)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return fail(text::os_error(errno));
    TRY_VOID(check_regular(info));
    // O_NONBLOCK: should a pipe take the file's place after the check, opening it cannot hang.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd)
        return fail(text::os_error(errno));
    TRY(read, start_bounded_read(fd.get()));
    if (read.size > limit) {
        read.over_limit = true;
        return read;
    }
    return finish_bounded_read(fd.get(), std::move(read), limit);
}

Result<std::optional<std::string>> read_other_program_file(const std::filesystem::path& path, std::uint64_t limit)
{
    // The bounded read looks at what is there before it opens it (a device is never opened, as
    // opening some acts on them), opens without blocking and counts what pseudo-files give.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 && errno == ENOENT)
        return std::optional<std::string>();
    TRY(read, read_regular_file_bounded(path, limit));
    if (read.over_limit) {
        constexpr std::uint64_t MIB = 1024 * 1024;
        return fail(std::string(FILE_TOO_LARGE) + " (more than "
            + (limit % MIB == 0 ? std::to_string(limit / MIB) + " MiB" : std::to_string(limit) + " bytes") + ")");
    }
    return std::optional<std::string>(std::move(read.bytes));
}

Result<void> overwrite_regular_file(const std::filesystem::path& path, std::string_view content)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0)
        TRY_VOID(check_regular(info));
    else if (errno != ENOENT)
        return fail(text::os_error(errno));
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666));
    if (!fd)
        return fail(text::os_error(errno));
    TRY_VOID(check_open_regular(fd.get()));
    // Overwrite first and cut the tail after: rewriting existing blocks needs no free space, so a
    // full disk leaves the old text rather than an emptied file.
    off_t offset = 0;
    while (!content.empty()) {
        const ssize_t n = ::pwrite(fd.get(), content.data(), content.size(), offset);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(text::os_error(errno));
        }
        content.remove_prefix(static_cast<std::size_t>(n));
        offset += n;
    }
    if (::ftruncate(fd.get(), offset) != 0)
        return fail(text::os_error(errno));
    return {};
}

Result<void> create_directories(const std::filesystem::path& path)
{
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (error)
        return fail(text::os_error(error));
    return {};
}

Result<void> create_private_directories(const std::filesystem::path& path)
{
    // Parents first; an existing folder keeps its mode.
    std::filesystem::path partial;
    for (const auto& component : path) {
        partial /= component;
        struct stat existing {};
        if (::stat(partial.c_str(), &existing) == 0)
            continue;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)
            return fail(text::os_error(errno));
    }
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return fail(text::os_error(errno));
    if (!S_ISDIR(info.st_mode))
        return fail(text::os_error(ENOTDIR));
    return {};
}

Result<void> make_private_tree(const std::filesystem::path& path)
{
    TRY_VOID(create_private_directories(path));
    if (::chmod(path.c_str(), 0700) != 0)
        return fail(text::os_error(errno));
    std::error_code error;
    std::filesystem::recursive_directory_iterator walk(
        path, std::filesystem::directory_options::skip_permission_denied, error);
    for (const std::filesystem::recursive_directory_iterator end; !error && walk != end; walk.increment(error)) {
        struct stat info {};
        // lstat: a link is left alone, and so is what it points at (it may be outside the folder).
        if (::lstat(walk->path().c_str(), &info) != 0 || S_ISLNK(info.st_mode))
            continue;
        const mode_t mode = info.st_mode & 07777;
        if ((mode & 077) != 0)
            ::fchmodat(AT_FDCWD, walk->path().c_str(), mode & ~mode_t(077), AT_SYMLINK_NOFOLLOW);
    }
    return {};
}

Result<void> create_private_file_if_missing(const std::filesystem::path& path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno == EEXIST ? Result<void>() : fail(text::os_error(errno));
    ::close(fd);
    return {};
}

Result<UniqueFd> create_new_file(const std::filesystem::path& path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return fail(text::os_error(errno));
    return UniqueFd(fd);
}

Result<std::filesystem::path> create_private_temp_dir(const std::string& prefix)
{
    std::error_code error;
    std::filesystem::path base = std::filesystem::temp_directory_path(error);
    if (error)
        base = "/tmp";
    std::string pattern = (base / (prefix + "XXXXXX")).string();
    if (!::mkdtemp(pattern.data()))
        return fail(text::os_error(errno));
    return std::filesystem::path(pattern);
}

} // namespace sys
