// Control groups through their files: cgroup.procs, cgroup.events, cgroup.freeze, cgroup.kill.
#include "sys/cgroup.h"

#include "core/text.h"
#include "sys/fd.h"
#include "sys/file.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace sys {

namespace {

using Clock = std::chrono::steady_clock;

// A field of /proc/self/mountinfo, its octal escapes (\040 for a space) undone.
std::string unescape(std::string_view field)
{
    std::string text;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            text.push_back(static_cast<char>(std::strtol(std::string(field.substr(i + 1, 3)).c_str(), nullptr, 8)));
            i += 3;
        } else {
            text.push_back(field[i]);
        }
    }
    return text;
}

Result<void> write_text(const std::filesystem::path& path, std::string_view text)
{
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
    if (!fd)
        return fail(text::os_error(errno));
    for (;;) {
        if (::write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size()))
            return {};
        if (errno != EINTR)
            return fail(text::os_error(errno));
    }
}

// The value of `key` in the group's cgroup.events ("populated 1", "frozen 0"); none when the
// group or the key is not there.
std::optional<std::string> event_value(const std::string& events, std::string_view key)
{
    for (const auto line : text::split_lines(events)) {
        if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == ' ')
            return std::string(line.substr(key.size() + 1));
    }
    return std::nullopt;
}

// Waits until cgroup.events says `key` is `value`, woken by the file's change notices (a poll
// for priority data) and looking again at least every few milliseconds in case one is missed.
// A group that is gone reads as not populated.
bool wait_for_event(const std::filesystem::path& folder, std::string_view key, std::string_view value,
    std::chrono::milliseconds limit)
{
    const auto deadline = Clock::now() + limit;
    UniqueFd fd(::open((folder / "cgroup.events").c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return key == "populated" && value == "0" && errno == ENOENT;
    char buffer[256];
    for (;;) {
        const ssize_t n = ::pread(fd.get(), buffer, sizeof buffer - 1, 0);
        if (n < 0 && errno != EINTR)
            return false;
        if (n >= 0 && event_value(std::string(buffer, static_cast<std::size_t>(n)), key) == value)
            return true;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        pollfd polled { fd.get(), POLLPRI, 0 };
        (void)::poll(&polled, 1, static_cast<int>(std::min<long long>(left, 5)));
    }
}

} // namespace

std::optional<std::filesystem::path> unified_hierarchy()
{
    auto mounts = read_file("/proc/self/mountinfo");
    if (!mounts)
        return std::nullopt;
    // "id parent major:minor root mount-point options [optional fields] - type source options"
    for (const auto line : text::split_lines(*mounts)) {
        const auto separator = line.find(" - ");
        if (separator == std::string_view::npos || !line.substr(separator + 3).starts_with("cgroup2 "))
            continue;
        std::istringstream fields { std::string(line.substr(0, separator)) };
        std::string id, parent, device, root, mount_point;
        if (fields >> id >> parent >> device >> root >> mount_point)
            return std::filesystem::path(unescape(mount_point));
    }
    return std::nullopt;
}

Result<std::filesystem::path> group_of(pid_t pid)
{
    const auto hierarchy = unified_hierarchy();
    if (!hierarchy)
        return fail("no unified control-group hierarchy is mounted");
    TRY(lines, read_file("/proc/" + (pid == 0 ? std::string("self") : std::to_string(pid)) + "/cgroup"));
    for (const auto line : text::split_lines(lines)) {
        if (!line.starts_with("0::/"))
            continue;
        const auto relative = std::filesystem::path(std::string(line.substr(4))).lexically_normal();
        return (*hierarchy / relative).lexically_normal();
    }
    return fail("the process is in no group of the unified hierarchy");
}

std::optional<std::filesystem::path> group_for_children()
{
    auto own = group_of(0);
    if (!own)
        return std::nullopt;
    if (::access(own->c_str(), W_OK | X_OK) != 0 || ::access((*own / "cgroup.procs").c_str(), W_OK) != 0)
        return std::nullopt;
    return *own;
}

bool is_group_named(const std::filesystem::path& folder, std::string_view prefix)
{
    const auto hierarchy = unified_hierarchy();
    if (!hierarchy || !folder.is_absolute())
        return false;
    const auto normal = folder.lexically_normal();
    const auto relative = normal.lexically_relative(*hierarchy);
    return !relative.empty() && *relative.begin() != ".." && *relative.begin() != "."
        && normal.filename().string().starts_with(prefix);
}

Result<void> create_group(const std::filesystem::path& folder)
{
    if (::mkdir(folder.c_str(), 0755) != 0)
        return fail(text::os_error(errno));
    return {};
}

Result<void> remove_group(const std::filesystem::path& folder)
{
    if (::rmdir(folder.c_str()) != 0 && errno != ENOENT)
        return fail(text::os_error(errno));
    return {};
}

bool group_populated(const std::filesystem::path& folder)
{
    auto events = read_file(folder / "cgroup.events");
    return events && event_value(*events, "populated") == "1";
}

std::vector<pid_t> group_members(const std::filesystem::path& folder)
{
    std::vector<pid_t> members;
    auto procs = read_file(folder / "cgroup.procs");
    if (!procs)
        return members;
    for (const auto line : text::split_lines(*procs)) {
        const long pid = std::strtol(std::string(line).c_str(), nullptr, 10);
        if (pid > 0)
            members.push_back(static_cast<pid_t>(pid));
    }
    return members;
}

Result<void> set_group_frozen(const std::filesystem::path& folder, bool frozen)
{
    return write_text(folder / "cgroup.freeze", frozen ? "1" : "0");
}

bool wait_until_frozen(const std::filesystem::path& folder, std::chrono::milliseconds limit)
{
    return wait_for_event(folder, "frozen", "1", limit);
}

bool wait_until_empty(const std::filesystem::path& folder, std::chrono::milliseconds limit)
{
    return wait_for_event(folder, "populated", "0", limit);
}

std::size_t signal_group_members(const std::filesystem::path& folder, int signal)
{
    std::size_t signalled = 0;
    for (const pid_t pid : group_members(folder))
        if (::kill(pid, signal) == 0)
            ++signalled;
    return signalled;
}

void kill_group(const std::filesystem::path& folder, std::chrono::milliseconds limit)
{
    if (write_text(folder / "cgroup.kill", "1"))
        return;
    const auto deadline = Clock::now() + limit;
    while (signal_group_members(folder, SIGKILL) > 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

} // namespace sys
