// The launcher apps' supervisor program (see supervisor.h): `brambleyard-app-supervisor
// <command> [arguments]`. It becomes the child subreaper, starts the command as the leader of a
// new session with /dev/null as input, reports on its descriptor 0 whether that worked (the error
// number as 4 bytes, 0 when the command runs), then reaps whatever ends below it until nothing is
// left and exits with the command's status. A program of its own, linked with nothing else: it
// lives as long as the app, after this program has exited too.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <initializer_list>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// The command's status as a shell gives it.
int exit_code(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 1;
}

int start(char** command, pid_t& pid)
{
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0)
        return errno;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // The signals this program ignores are the app's again.
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    const int error = posix_spawnp(&pid, command[0], &actions, &attributes, command, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return error;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fputs("usage: brambleyard-app-supervisor <command> [arguments]\n", stderr);
        return 127;
    }
    // A stop signals the app's processes, then this one ends when they have; only SIGKILL ends
    // it before, so nothing of the app is left without it above. SIGPIPE: the report's reader
    // may be gone.
    for (const int signal : { SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE })
        ::signal(signal, SIG_IGN);
    pid_t command = -1;
    const int error = start(argv + 1, command);
    while (::write(0, &error, sizeof error) < 0 && errno == EINTR) {
    }
    // The report's pipe and the app's log pipes are the app's now: the logs end with it.
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    for (int fd = 0; fd < 3; ++fd)
        if (null < 0 || ::dup2(null, fd) < 0)
            ::close(fd);
    if (null > 2)
        ::close(null);
    if (error != 0)
        return 127;
    int code = 0;
    for (;;) {
        int status = 0;
        const pid_t ended = ::waitpid(-1, &status, 0);
        if (ended == command)
            code = exit_code(status);
        else if (ended < 0 && errno != EINTR)
            return code; // ECHILD: nothing of the app is left
    }
}
