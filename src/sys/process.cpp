// Child processes through posix_spawn. Every descriptor this program opens is close-on-exec,
// and the child closes anything above 2 anyway, so no pipe, socket or PTY of ours leaks.
#include "sys/process.h"

#include "core/text.h"
#include "sys/fd.h"
#include "sys/file.h"
#include "sys/thread.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <expected>
#include <fcntl.h>
#include <limits>
#include <linux/close_range.h>
#include <mutex>
#include <poll.h>
#include <set>
#include <pwd.h>
#include <span>
#include <spawn.h>
#include <system_error>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace sys {

namespace {

struct FileActions {
    posix_spawn_file_actions_t actions;
    FileActions() { posix_spawn_file_actions_init(&actions); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
};

struct Attributes {
    posix_spawnattr_t attributes;
    Attributes() { posix_spawnattr_init(&attributes); }
    ~Attributes() { posix_spawnattr_destroy(&attributes); }
};

ExitStatus decode(int status)
{
    ExitStatus result;
    if (WIFEXITED(status))
        result.code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    return result;
}

} // namespace

namespace {

// The C form of a list of strings, ended by a null, for the exec calls; `texts` must outlive it.
std::vector<char*> null_ended(const std::vector<std::string>& texts)
{
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (const auto& text : texts)
        pointers.push_back(const_cast<char*>(text.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

struct SpawnError {
    int number = 0; // 0 when no system call failed
    std::string text;
};

std::expected<pid_t, SpawnError> spawn_process(const SpawnOptions& options)
{
    if (options.argv.empty())
        return std::unexpected(SpawnError { 0, "spawn: no program given" });
    FileActions files;
    Attributes attributes;
    auto& actions = files.actions;

    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (options.session == Session::NewSession)
        flags |= POSIX_SPAWN_SETSID;
    else if (options.session == Session::NewGroup)
        flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setflags(&attributes.attributes, flags);
    posix_spawnattr_setpgroup(&attributes.attributes, 0);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes.attributes, &all);
    posix_spawnattr_setsigmask(&attributes.attributes, &none);

    if (options.terminal && options.session == Session::NewSession) {
        // After setsid, opening the terminal without O_NOCTTY makes it the controlling one.
        posix_spawn_file_actions_addopen(&actions, 0, options.terminal->c_str(), O_RDWR, 0);
        posix_spawn_file_actions_adddup2(&actions, 0, 1);
        posix_spawn_file_actions_adddup2(&actions, 0, 2);
    } else {
        const int sources[3] = { options.stdin_fd, options.stdout_fd, options.stderr_fd };
        for (int target = 0; target < 3; ++target) {
            if (sources[target] < 0)
                posix_spawn_file_actions_addopen(&actions, target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY, 0);
            else
                posix_spawn_file_actions_adddup2(&actions, sources[target], target);
        }
    }
    if (options.cwd)
        posix_spawn_file_actions_addchdir_np(&actions, options.cwd->c_str());
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    std::vector<char*> argv = null_ended(options.argv);
    std::vector<char*> envp = null_ended(options.environment);

    pid_t pid = 0;
    const std::string file = options.program ? options.program->string() : options.argv[0];
    const bool has_slash = file.find('/') != std::string::npos;
    const int error = has_slash
        ? posix_spawn(&pid, file.c_str(), &actions, &attributes.attributes, argv.data(), envp.data())
        : posix_spawnp(&pid, file.c_str(), &actions, &attributes.attributes, argv.data(), envp.data());
    if (error != 0)
        return std::unexpected(SpawnError { error, text::os_error(error) });
    return pid;
}

// Sets `missing`, when given, if the program or its working folder is not there.
Result<Output> capture(SpawnOptions options, std::optional<std::chrono::milliseconds> timeout, bool* missing);

} // namespace

Result<pid_t> spawn(const SpawnOptions& options)
{
    auto pid = spawn_process(options);
    if (!pid)
        return fail(std::move(pid.error().text));
    return *pid;
}

Result<ExitStatus> wait_for(pid_t pid)
{
    int status = 0;
    for (;;) {
        if (::waitpid(pid, &status, 0) == pid)
            return decode(status);
        if (errno != EINTR)
            return fail(text::os_error(errno));
    }
}

Result<std::optional<ExitStatus>> try_wait(pid_t pid)
{
    int status = 0;
    const pid_t result = ::waitpid(pid, &status, WNOHANG);
    if (result == 0)
        return std::optional<ExitStatus>();
    if (result == pid)
        return std::optional<ExitStatus>(decode(status));
    return fail(text::os_error(errno));
}

Result<std::shared_ptr<WatchedChild>> WatchedChild::watch(pid_t pid)
{
    auto child = std::make_shared<WatchedChild>(pid);
    TRY_VOID(start_detached([child] { child->reap(); }));
    return child;
}

void WatchedChild::reap()
{
    // Wait without reaping first: until the status is taken under the lock, the pid stays a
    // zombie, so signal_group can never hit a reused pid.
    siginfo_t info {};
    while (::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    {
        std::lock_guard lock(m_mutex);
        int status = 0;
        pid_t reaped;
        while ((reaped = ::waitpid(m_pid, &status, 0)) < 0 && errno == EINTR) {
        }
        m_status = reaped == m_pid ? decode(status) : ExitStatus {};
    }
    m_ended.notify_all();
}

bool WatchedChild::wait_for_end(std::chrono::milliseconds limit)
{
    std::unique_lock lock(m_mutex);
    return m_ended.wait_for(lock, limit, [this] { return m_status.has_value(); });
}

std::optional<ExitStatus> WatchedChild::exit_status()
{
    std::lock_guard lock(m_mutex);
    return m_status;
}

bool WatchedChild::signal_group(int signal)
{
    std::lock_guard lock(m_mutex);
    if (m_status)
        return false;
    return sys::signal_group(m_pid, signal).has_value();
}

bool WatchedChild::signal(int signal)
{
    std::lock_guard lock(m_mutex);
    if (m_status)
        return false;
    return sys::signal_process(m_pid, signal).has_value();
}

bool WatchedChild::while_unreaped(const std::function<void(pid_t)>& work)
{
    // Held while working: until the child is reaped, the tree below it is its own.
    std::lock_guard lock(m_mutex);
    if (m_status)
        return false;
    work(m_pid);
    return true;
}

Result<Output> run_captured(SpawnOptions options, std::optional<std::chrono::milliseconds> timeout)
{
    return capture(std::move(options), timeout, nullptr);
}

Result<std::optional<Output>> run_captured_if_found(SpawnOptions options,
    std::optional<std::chrono::milliseconds> timeout)
{
    bool missing = false;
    auto output = capture(std::move(options), timeout, &missing);
    if (missing)
        return std::optional<Output>();
    if (!output)
        return fail(std::move(output.error()));
    return std::optional<Output>(std::move(*output));
}

namespace {

// One child whose output is being read: both pipes until each reaches its end, then its status.
struct Capture {
    pid_t pid = -1;
    sys::UniqueFd pipes[2]; // stdout, stderr
    Output output;
    std::optional<std::chrono::steady_clock::time_point> deadline;
    bool killed = false;
};

Result<Capture> start_capture(SpawnOptions options, std::optional<std::chrono::milliseconds> timeout, bool* missing)
{
    int out_pipe[2], err_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0)
        return fail(text::os_error(errno));
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
        const int error = errno;
        ::close(out_pipe[0]);
        ::close(out_pipe[1]);
        return fail(text::os_error(error));
    }
    Capture capture;
    capture.pipes[0] = sys::UniqueFd(out_pipe[0]);
    capture.pipes[1] = sys::UniqueFd(err_pipe[0]);
    options.stdin_fd = -1;
    options.stdout_fd = out_pipe[1];
    options.stderr_fd = err_pipe[1];
    auto pid = spawn_process(options);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    if (!pid) {
        if (missing && pid.error().number == ENOENT)
            *missing = true;
        return fail(std::move(pid.error().text));
    }
    capture.pid = *pid;
    if (timeout)
        capture.deadline = std::chrono::steady_clock::now() + *timeout;
    return capture;
}

// Reads every child's pipes on this thread until all have reached their end, so that no pipe
// fills; a child still running at its deadline is killed (SIGKILL).
void drain(std::span<Capture*> captures)
{
    char buffer[65536];
    std::vector<pollfd> polled;
    std::vector<std::pair<Capture*, int>> which; // the child and pipe of each polled entry
    for (;;) {
        polled.clear();
        which.clear();
        const auto now = std::chrono::steady_clock::now();
        int wait_ms = -1;
        for (Capture* capture : captures) {
            bool open = false;
            for (int i = 0; i < 2; ++i)
                if (capture->pipes[i]) {
                    polled.push_back({ capture->pipes[i].get(), POLLIN, 0 });
                    which.emplace_back(capture, i);
                    open = true;
                }
            if (open && capture->deadline && !capture->killed) {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(*capture->deadline - now).count();
                const int ms = static_cast<int>(std::clamp<long long>(left, 0, std::numeric_limits<int>::max()));
                wait_ms = wait_ms < 0 ? ms : std::min(wait_ms, ms);
            }
        }
        if (polled.empty())
            return;
        const int ready = ::poll(polled.data(), static_cast<nfds_t>(polled.size()), wait_ms);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0) {
            const auto at = std::chrono::steady_clock::now();
            for (Capture* capture : captures)
                if (capture->deadline && !capture->killed && at >= *capture->deadline
                    && (capture->pipes[0] || capture->pipes[1])) {
                    ::kill(capture->pid, SIGKILL);
                    capture->killed = true;
                }
            continue;
        }
        for (std::size_t k = 0; k < polled.size(); ++k) {
            if (!(polled[k].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            auto& [capture, i] = which[k];
            const ssize_t n = ::read(capture->pipes[i].get(), buffer, sizeof buffer);
            if (n > 0)
                (i == 0 ? capture->output.out : capture->output.err).append(buffer, static_cast<std::size_t>(n));
            else if (n == 0 || errno != EINTR)
                capture->pipes[i].reset();
        }
    }
}

Result<Output> finish(Capture& capture)
{
    TRY(status, wait_for(capture.pid));
    capture.output.status = status;
    return std::move(capture.output);
}

Result<Output> capture(SpawnOptions options, std::optional<std::chrono::milliseconds> timeout, bool* missing)
{
    TRY(started, start_capture(std::move(options), timeout, missing));
    Capture* captures[] = { &started };
    drain(captures);
    return finish(started);
}

} // namespace

std::vector<Result<std::optional<Output>>> run_captured_together(std::vector<SpawnOptions> commands)
{
    std::vector<Result<std::optional<Output>>> done;
    done.reserve(commands.size());
    std::vector<std::optional<Capture>> started(commands.size());
    std::vector<Capture*> running;
    for (std::size_t i = 0; i < commands.size(); ++i) {
        bool missing = false;
        auto capture = start_capture(std::move(commands[i]), std::nullopt, &missing);
        if (capture) {
            started[i] = std::move(*capture);
            running.push_back(&*started[i]);
            done.emplace_back(std::optional<Output>());
        } else if (missing) {
            done.emplace_back(std::optional<Output>());
        } else {
            done.emplace_back(fail(std::move(capture.error())));
        }
    }
    drain(running);
    for (std::size_t i = 0; i < commands.size(); ++i)
        if (started[i]) {
            auto output = finish(*started[i]);
            if (output)
                done[i] = std::optional<Output>(std::move(*output));
            else
                done[i] = fail(std::move(output.error()));
        }
    return done;
}

std::string resolve_shell()
{
    const char* value = std::getenv("SHELL");
    if (value && text::is_valid_utf8(value))
        return value;
    return "/bin/bash";
}

namespace {

std::mutex g_kept_mutex;
std::vector<std::string> g_kept_from_children;

} // namespace

void keep_from_children(std::string name)
{
    std::lock_guard lock(g_kept_mutex);
    g_kept_from_children.push_back(std::move(name));
}

std::vector<std::string> environment_with(const std::vector<std::pair<std::string, std::string>>& overrides)
{
    std::vector<std::string> kept;
    {
        std::lock_guard lock(g_kept_mutex);
        kept = g_kept_from_children;
    }
    std::vector<std::string> entries;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view text = *entry;
        const auto name = text.substr(0, text.find('='));
        bool replaced = std::find(kept.begin(), kept.end(), name) != kept.end();
        for (const auto& [key, value] : overrides)
            replaced = replaced || key == name;
        if (!replaced)
            entries.emplace_back(text);
    }
    for (const auto& [key, value] : overrides)
        entries.push_back(key + "=" + value);
    return entries;
}

std::filesystem::path find_executable(const std::string& name, const std::string& path_value)
{
    std::size_t start = 0;
    while (start <= path_value.size()) {
        const auto end = std::min(path_value.find(':', start), path_value.size());
        const std::string directory = path_value.substr(start, end - start);
        if (!directory.empty()) {
            const auto candidate = std::filesystem::path(directory) / name;
            if (::access(candidate.c_str(), X_OK) == 0) {
                struct stat info {};
                if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode))
                    return candidate;
            }
        }
        start = end + 1;
    }
    return {};
}

Result<std::filesystem::path> locate_program(const std::string& program, const std::filesystem::path& cwd,
    const std::string& path_value)
{
    const std::filesystem::path path(program);
    if (path.is_absolute())
        return path;
    std::error_code error;
    if (!program.empty() && std::filesystem::is_regular_file(cwd / path, error))
        return cwd / path;
    if (!program.empty()) {
        auto found = find_executable(program, path_value);
        if (!found.empty())
            return found;
    }
    return fail(text::os_error(ENOENT));
}

std::string replace_this_process(const std::filesystem::path& program)
{
    // Nothing of this process but 0, 1 and 2 survives into the new one.
    ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
    const std::string file = program.string();
    char* argv[] = { const_cast<char*>(file.c_str()), nullptr };
    // Without the names kept from children: the new instance sets them again for itself.
    const std::vector<std::string> environment = environment_with({});
    ::execve(file.c_str(), argv, null_ended(environment).data());
    return text::os_error(errno);
}

Result<void> signal_process(pid_t pid, int signal)
{
    if (::kill(pid, signal) != 0)
        return fail(text::os_error(errno));
    return {};
}

Result<void> signal_group(pid_t group, int signal)
{
    if (group <= 0)
        return fail(text::os_error(EINVAL));
    return signal_process(-group, signal);
}

Result<bool> has_ended(pid_t pid)
{
    siginfo_t info {};
    for (;;) {
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0)
            return info.si_pid == pid;
        if (errno != EINTR)
            return fail(text::os_error(errno));
    }
}

namespace {

struct ProcessEntry {
    pid_t pid = 0;
    pid_t parent = 0;
    pid_t group = 0;
    pid_t session = 0;
    char state = 0; // 'Z' a zombie, 'X' dead, 'T' stopped
    std::uint64_t start = 0; // clock ticks after boot
    bool living() const { return state != 'Z' && state != 'X'; }
};

// One line of /proc/<pid>/stat: "pid (name) state ppid pgrp session ..."; the name may hold
// spaces and parentheses.
std::optional<ProcessEntry> parse_stat(pid_t pid, const std::string& stat)
{
    const auto close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size())
        return std::nullopt;
    ProcessEntry entry;
    entry.pid = pid;
    entry.state = stat[close + 2];
    // After the state: ppid pgrp session tty_nr tpgid flags minflt cminflt majflt cmajflt utime
    // stime cutime cstime priority nice num_threads itrealvalue starttime.
    long parent = 0, group = 0, session = 0;
    unsigned long long start = 0;
    if (std::sscanf(stat.c_str() + close + 3, "%ld %ld %ld %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu",
            &parent, &group, &session, &start)
        != 4)
        return std::nullopt;
    entry.parent = static_cast<pid_t>(parent);
    entry.group = static_cast<pid_t>(group);
    entry.session = static_cast<pid_t>(session);
    entry.start = start;
    return entry;
}

std::optional<ProcessEntry> read_entry(pid_t pid)
{
    auto stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    if (!stat)
        return std::nullopt;
    return parse_stat(pid, *stat);
}

// The process table as /proc shows it now, the newest processes (the highest pids) first.
std::vector<ProcessEntry> process_table()
{
    std::vector<pid_t> pids;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const auto name = entry.path().filename().string();
        if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos)
            pids.push_back(static_cast<pid_t>(std::stol(name)));
    }
    std::sort(pids.begin(), pids.end(), std::greater<>());
    std::vector<ProcessEntry> table;
    table.reserve(pids.size());
    for (const pid_t pid : pids)
        if (auto process = read_entry(pid))
            table.push_back(*process);
    return table;
}

} // namespace

bool group_has_living_members(pid_t group)
{
    const auto table = process_table();
    return std::any_of(table.begin(), table.end(), [&](const ProcessEntry& p) { return p.group == group && p.living(); });
}

std::vector<TreeProcess> processes_of(pid_t root, pid_t session)
{
    const auto table = process_table();
    std::vector<TreeProcess> found;
    std::set<pid_t> taken { root };
    const auto take = [&](const ProcessEntry& process) {
        if (process.state != 'X' && taken.insert(process.pid).second)
            found.push_back({ process.pid, process.group, process.state == 'T', process.state == 'Z' });
    };
    if (session > 0)
        for (const ProcessEntry& process : table)
            if (process.session == session)
                take(process);
    if (root <= 0)
        return found;
    // Breadth first: each round the children of the last round's processes, each once, also
    // should pids taken anew while the table was read make a loop. A zombie's children count:
    // they are below it until it is reaped.
    std::set<pid_t> visited { root };
    std::set<pid_t> parents { root };
    while (!parents.empty()) {
        std::set<pid_t> children;
        for (const ProcessEntry& process : table)
            if (parents.contains(process.parent) && visited.insert(process.pid).second) {
                take(process);
                children.insert(process.pid);
            }
        parents = std::move(children);
    }
    return found;
}

std::vector<pid_t> living_descendants(pid_t root)
{
    std::vector<pid_t> pids;
    for (const auto& process : processes_of(root, 0))
        if (!process.zombie)
            pids.push_back(process.pid);
    return pids;
}

std::optional<std::uint64_t> start_time(pid_t pid)
{
    const auto entry = read_entry(pid);
    if (!entry || !entry->living())
        return std::nullopt;
    return entry->start;
}

std::optional<std::string> program_of(pid_t pid)
{
    auto line = read_file("/proc/" + std::to_string(pid) + "/cmdline");
    if (!line || line->empty())
        return std::nullopt;
    return line->substr(0, line->find('\0'));
}

std::optional<Account> current_account()
{
    passwd entry {};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return std::nullopt;
    return Account { found->pw_dir ? found->pw_dir : "", found->pw_shell ? found->pw_shell : "" };
}

} // namespace sys
