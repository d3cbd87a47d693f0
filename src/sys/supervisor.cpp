// Starting a command below the supervisor program and hearing from it whether the command runs.
#include "sys/supervisor.h"

#include "core/text.h"
#include "sys/pty.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <unistd.h>

namespace sys {

namespace {

// The supervisor's report on its descriptor 0: the error number of starting the command, 0 when
// it runs, as 4 bytes; fewer when it ended before saying.
Result<int> read_report(int fd)
{
    int report = 0;
    std::size_t have = 0;
    while (have < sizeof report) {
        const ssize_t n = ::read(fd, reinterpret_cast<char*>(&report) + have, sizeof report - have);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(text::os_error(errno));
        if (n == 0)
            return fail("the app's supervisor ended before starting the command");
        have += static_cast<std::size_t>(n);
    }
    return report;
}

} // namespace

Result<pid_t> spawn_supervised(const std::filesystem::path& supervisor, SpawnOptions options)
{
    if (options.argv.empty())
        return fail("spawn: no program given");
    TRY(report, open_pipe());
    options.argv.insert(options.argv.begin(), std::string(SUPERVISOR_PROGRAM));
    options.program = supervisor;
    // The command gets /dev/null as its input from the supervisor; the supervisor's own is where
    // it reports.
    options.stdin_fd = report.write_end.get();
    options.terminal.reset();
    options.session = Session::NewSession;
    TRY(pid, spawn(options));
    report.write_end.reset();
    const auto started = read_report(report.read_end.get());
    if (started && *started == 0)
        return pid;
    // It ends at once when the command did not start; a supervisor that said nothing is ended.
    if (!started)
        (void)signal_process(pid, SIGKILL);
    (void)wait_for(pid);
    return fail(started ? text::os_error(*started) : started.error());
}

} // namespace sys
