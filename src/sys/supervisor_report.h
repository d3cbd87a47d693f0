// What the launcher apps' supervisor tells its starter on its descriptor 0: shared by the
// supervisor program and the code that starts it, which are built apart. First one report of
// how far it came: NotJoined or StartFailed end there; Forked names the command's process,
// which then waits until that report is out, and a second report follows: Started or
// StartFailed. A supervisor that the command kills at once may not send the second.
#pragma once

#include <cstdint>

namespace sys {

enum class SupervisorStage : std::int32_t {
    Started = 0,     // the command runs
    NotJoined = 1,   // the supervisor could not join the group it was given; nothing ran
    StartFailed = 2, // the command could not start
    Forked = 3,      // the command's process is made; it starts once this report is out
};

struct SupervisorReport {
    SupervisorStage stage = SupervisorStage::Started;
    std::int32_t error = 0;   // the failed stage's error number
    std::int32_t command = 0; // Forked: the command's pid, which is also its session's id
};

} // namespace sys
