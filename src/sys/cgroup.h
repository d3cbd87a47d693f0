// Control groups of the unified (v2) hierarchy, by their folders: where this process may make
// groups of its own, what is in a group, and freezing, signalling and killing all of it. A
// process cannot leave its group by forking, by a new session or by its parent's end.
#pragma once

#include "core/result.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace sys {

// Where the unified hierarchy is mounted (/sys/fs/cgroup, or /sys/fs/cgroup/unified beside the
// older hierarchies); none without one.
std::optional<std::filesystem::path> unified_hierarchy();

// The folder of the group process `pid` is in; 0 for this process.
Result<std::filesystem::path> group_of(pid_t pid);

// This process's own group when it may make groups below it and move its children there
// (the group's folder and its process list writable: a delegated subtree, or root's).
std::optional<std::filesystem::path> group_for_children();

// Whether `folder` is a group below the unified hierarchy's mount whose name starts with
// `prefix`: what a recorded folder must be before anything is written to it.
bool is_group_named(const std::filesystem::path& folder, std::string_view prefix);

Result<void> create_group(const std::filesystem::path& folder);
// Fails while processes are in it.
Result<void> remove_group(const std::filesystem::path& folder);

// Whether any process is in the group or below it; false once the folder is gone.
bool group_populated(const std::filesystem::path& folder);
// The processes in the group itself.
std::vector<pid_t> group_members(const std::filesystem::path& folder);

// A frozen group's processes run no further (nor do those that join it) until it is thawed;
// fails where the kernel has no freezer. The wait is for every process to have stopped.
Result<void> set_group_frozen(const std::filesystem::path& folder, bool frozen);
bool wait_until_frozen(const std::filesystem::path& folder, std::chrono::milliseconds limit);
// True once nothing is left in the group, at most `limit` later.
bool wait_until_empty(const std::filesystem::path& folder, std::chrono::milliseconds limit);

// Sends `signal` to every process in the group; how many got it.
std::size_t signal_group_members(const std::filesystem::path& folder, int signal);
// Kills everything in the group at once (cgroup.kill), or where the kernel has no such file,
// SIGKILL to each member until none is left or `limit` has passed (a frozen group starts none).
void kill_group(const std::filesystem::path& folder, std::chrono::milliseconds limit);

} // namespace sys
