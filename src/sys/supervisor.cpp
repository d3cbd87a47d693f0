// Starting a command below the supervisor program and hearing from it whether the command runs.
#include "sys/supervisor.h"

#include "core/text.h"
#include "sys/pty.h"
#include "sys/supervisor_report.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <unistd.h>

namespace sys {

namespace {

// The supervisor's report on its descriptor 0; none when it ended before saying.
Result<std::optional<SupervisorReport>> read_report(int fd)
{
    SupervisorReport report;
    std::size_t have = 0;
    while (have < sizeof report) {
        const ssize_t n = ::read(fd, reinterpret_cast<char*>(&report) + have, sizeof report - have);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(text::os_error(errno));
        if (n == 0)
            return std::optional<SupervisorReport>();
        have += static_cast<std::size_t>(n);
    }
    return std::optional<SupervisorReport>(report);
}

} // namespace

Result<std::variant<Supervised, NotHeld>> spawn_supervised(
    const std::filesystem::path& supervisor, SpawnOptions options, const SupervisorOptions& how)
{
    if (options.argv.empty())
        return fail("spawn: no program given");
    TRY(report_pipe, open_pipe());
    std::vector<std::string> argv = how.starter;
    argv.push_back(how.starter.empty() ? std::string(SUPERVISOR_PROGRAM) : supervisor.string());
    if (how.group) {
        argv.push_back("--group");
        argv.push_back(how.group->string());
    }
    if (how.stderr_on_3)
        argv.push_back("--stderr-on-3");
    argv.push_back("--");
    argv.insert(argv.end(), options.argv.begin(), options.argv.end());
    options.argv = std::move(argv);
    // A starter is looked up on PATH; the supervisor is run by its path.
    if (how.starter.empty())
        options.program = supervisor;
    else
        options.program.reset();
    // The command gets /dev/null as its input from the supervisor; the supervisor's own is where
    // it reports.
    options.stdin_fd = report_pipe.write_end.get();
    options.terminal.reset();
    options.session = Session::NewSession;
    TRY(pid, spawn(options));
    report_pipe.write_end.reset();
    const int from = report_pipe.read_end.get();
    auto first = read_report(from);
    if (first && *first && (*first)->stage == SupervisorStage::Forked) {
        const pid_t command = (*first)->command;
        auto second = read_report(from);
        // Without a second report the supervisor was killed once the command was on its way.
        if (second && (!*second || (*second)->stage == SupervisorStage::Started))
            return Supervised { pid, command };
        first = std::move(second);
    }
    // It ends at once when the command did not start; a supervisor that said nothing is ended.
    if (!first)
        (void)signal_process(pid, SIGKILL);
    (void)wait_for(pid);
    if (!first)
        return fail(first.error());
    if (!*first) {
        if (!how.starter.empty())
            return NotHeld { "the user scope could not be made" };
        return fail("the app's supervisor ended before starting the command");
    }
    if ((*first)->stage == SupervisorStage::NotJoined)
        return NotHeld { "the control group refused the app: " + text::os_error((*first)->error) };
    return fail(text::os_error((*first)->error));
}

} // namespace sys
