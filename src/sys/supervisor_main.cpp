// The launcher apps' supervisor program (see supervisor.h):
//   brambleyard-app-supervisor [--group FOLDER] [--stderr-on-3] -- <command> [arguments]
// It joins the control group FOLDER when given, becomes the child subreaper, starts the command
// as the leader of a new session with /dev/null as input, reports on its descriptor 0 how that
// went (supervisor_report.h), then reaps whatever ends below it until nothing is left and exits
// with the command's status; a group it joined and left empty is removed. With --stderr-on-3 the
// command starts with /dev/null as its standard error and the real one as descriptor 3, for a
// shell to take back once its own start-up has spoken. A program of its own, linked with nothing
// else: it lives as long as the app, after this program has exited too.
#include "sys/supervisor_report.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <string>
#include <linux/close_range.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

struct Options {
    const char* group = nullptr;
    bool stderr_on_3 = false;
    char** command = nullptr;
};

bool parse(int argc, char** argv, Options& options)
{
    int i = 1;
    for (; i < argc; ++i) {
        if (std::strcmp(argv[i], "--group") == 0 && i + 1 < argc)
            options.group = argv[++i];
        else if (std::strcmp(argv[i], "--stderr-on-3") == 0)
            options.stderr_on_3 = true;
        else if (std::strcmp(argv[i], "--") == 0)
            break;
        else
            return false;
    }
    if (i + 1 >= argc)
        return false;
    options.command = argv + i + 1;
    return true;
}

// The command's status as a shell gives it.
int exit_code(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 1;
}

// Writes this process's pid ("0") into the group's process list.
int join(const std::string& group)
{
    const int fd = ::open((group + "/cgroup.procs").c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const int error = ::write(fd, "0", 1) == 1 ? 0 : errno;
    ::close(fd);
    return error;
}

void report(const sys::SupervisorReport& said)
{
    while (::write(0, &said, sizeof said) < 0 && errno == EINTR) {
    }
}

// In the command's process: waits at the gate, then becomes the command; the error number of a
// failed exec goes to `status`.
[[noreturn]] void become_command(const Options& options, const int gate[2], const int status[2])
{
    // Only the supervisor's ends stay open elsewhere: the gate opens when it closes its end.
    ::close(gate[1]);
    ::close(status[0]);
    char go = 0;
    while (::read(gate[0], &go, 1) < 0 && errno == EINTR) {
    }
    ::close(gate[0]);
    // Above what the descriptor moves below may take.
    const int failed = ::fcntl(status[1], F_DUPFD_CLOEXEC, 10);
    ::close(status[1]);
    // The signals this program ignores are the app's again.
    for (int signal = 1; signal < NSIG; ++signal)
        ::signal(signal, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::setsid();
    // High too, and closed by the exec: descriptor 3 may be given the real standard error.
    const int null = ::fcntl(::open("/dev/null", O_RDWR | O_CLOEXEC), F_DUPFD_CLOEXEC, 10);
    ::dup2(null, 0);
    if (options.stderr_on_3) {
        ::dup2(2, 3);
        ::dup2(null, 2);
    }
    // Nothing else of ours reaches the command.
    ::syscall(SYS_close_range, options.stderr_on_3 ? 4U : 3U, ~0U, CLOSE_RANGE_CLOEXEC);
    ::execvp(options.command[0], options.command);
    const int error = errno;
    (void)!::write(failed, &error, sizeof error);
    ::_exit(127);
}

// Starts the command as the leader of a new session, held at a gate until the report of its pid
// is out: a command that kills its supervisor at once cannot leave its starter unaware that it
// runs. Returns the error number of starting it, 0 when it runs.
int start(const Options& options, pid_t& pid)
{
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0)
        return errno;
    int gate[2], status[2];
    if (::pipe2(gate, O_CLOEXEC) != 0)
        return errno;
    if (::pipe2(status, O_CLOEXEC) != 0)
        return errno;
    pid = ::fork();
    if (pid == 0)
        become_command(options, gate, status);
    const int forked = errno;
    ::close(gate[0]);
    ::close(status[1]);
    if (pid < 0)
        return forked;
    report({ sys::SupervisorStage::Forked, 0, pid });
    ::close(gate[1]);
    int error = 0;
    ssize_t n;
    while ((n = ::read(status[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    ::close(status[0]);
    if (n != static_cast<ssize_t>(sizeof error))
        return 0; // closed by the exec: the command runs
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return error;
}

// Leaves the group for the one above it, so the empty group can go.
void remove_group(const std::string& group)
{
    const auto slash = group.find_last_of('/');
    if (slash == std::string::npos || slash == 0 || join(group.substr(0, slash)) != 0)
        return;
    ::rmdir(group.c_str());
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!parse(argc, argv, options)) {
        std::fputs("usage: brambleyard-app-supervisor [--group FOLDER] [--stderr-on-3] -- <command> [arguments]\n", stderr);
        return 127;
    }
    // A stop signals the app's processes, then this one ends when they have; only SIGKILL ends
    // it before, so nothing of the app is left without it above. SIGPIPE: the report's reader
    // may be gone.
    for (const int signal : { SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE })
        ::signal(signal, SIG_IGN);
    sys::SupervisorReport said;
    if (options.group) {
        if (const int error = join(options.group); error != 0)
            said = { sys::SupervisorStage::NotJoined, error, 0 };
    }
    pid_t command = -1;
    if (said.stage == sys::SupervisorStage::Started) {
        if (const int error = start(options, command); error != 0)
            said = { sys::SupervisorStage::StartFailed, error, 0 };
        else
            said.command = command;
    }
    report(said);
    // The report's pipe and the app's log pipes are the app's now: the logs end with it.
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    for (int fd = 0; fd < 3; ++fd)
        if (null < 0 || ::dup2(null, fd) < 0)
            ::close(fd);
    if (null > 2)
        ::close(null);
    if (said.stage != sys::SupervisorStage::Started) {
        if (options.group && said.stage == sys::SupervisorStage::StartFailed)
            remove_group(options.group);
        return 127;
    }
    int code = 0;
    for (;;) {
        int status = 0;
        const pid_t ended = ::waitpid(-1, &status, 0);
        if (ended == command) {
            code = exit_code(status);
        } else if (ended < 0 && errno != EINTR) {
            // ECHILD: nothing of the app is left.
            if (options.group)
                remove_group(options.group);
            return code;
        }
    }
}
