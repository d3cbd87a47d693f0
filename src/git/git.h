// Git support: runs the outside `git` in a folder the caller names and returns text or small
// records. Stateless: every call starts git anew and waits for it.
#pragma once

#include "core/json.h"
#include "core/result.h"
#include "sys/process.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace git {

struct GitFileStatus {
    std::string path; // relative to the repository root (see quote_path); for a rename the new path
    std::optional<std::string> original_path;
    std::string index_status;    // porcelain X, one character
    std::string worktree_status; // porcelain Y, one character
};

struct GitStatusResult {
    bool is_repository = false;
    std::optional<std::string> branch;
    std::optional<std::string> upstream;
    std::uint32_t ahead = 0;
    std::uint32_t behind = 0;
    std::vector<GitFileStatus> files;
};

struct GitBranchInfo {
    std::string name;
    bool current = false;
};

struct GitRepository {
    std::string name;
    std::string path;
    std::string relative_path;
};

Json to_json(const GitFileStatus& file);
Json to_json(const GitStatusResult& status);
Json to_json(const GitBranchInfo& branch);
Json to_json(const GitRepository& repository);

// Config keys and values that override the repository's for one run.
using ConfigOverrides = std::vector<std::pair<std::string, std::string>>;

// Runs `git -C folder arguments...` to the end with stdin from /dev/null, never with the
// repository's file-system monitor. Fails only when git cannot be started (or the folder is
// empty); a non-zero exit is a value.
Result<sys::Output> run_git(
    const std::string& folder, const std::vector<std::string>& arguments, const ConfigOverrides& config = {});

// The same guards, but git runs with `cwd` as its working directory and no "-C".
Result<sys::Output> run_git_in(
    const std::filesystem::path& cwd, const std::vector<std::string>& arguments, const ConfigOverrides& config = {});

// run_git_in for each command, all started at once; the answers in the order asked, none when
// git or the folder is not there.
std::vector<Result<std::optional<sys::Output>>> run_git_together(
    const std::filesystem::path& cwd, const std::vector<std::vector<std::string>>& commands);

// Overrides for runs that only look (a status, a diff): every clean, smudge and process filter
// the repository's config names is switched off, and no hook runs.
ConfigOverrides look_only_overrides(const std::string& folder);

// Standard output, decoded and trimmed, when git exited with 0; otherwise the error text.
Result<std::string> run_git_success(
    const std::string& folder, const std::vector<std::string>& arguments, const ConfigOverrides& config = {});

// The error text of a failed run: stderr, else stdout (git prints some refusals, such as
// "nothing to commit", there), else "Git command failed".
std::string git_command_error(std::string_view standard_error, std::string_view standard_output = {});

// True when folder/.git exists (a directory, or a file as in submodules and worktrees).
bool is_git_repository(const std::string& folder);

// How a path travels to the page and the agents and back: its bytes when they are UTF-8 and do not
// start with a quote, else git's quoted form ("caf\351" for the bytes "caf", 0xE9), with the
// characters that are UTF-8 left as they are. `unquote_path` gives the bytes back; a text that is
// no quoted form stands for itself.
std::string quote_path(std::string_view bytes);
std::string unquote_path(std::string_view shown);

// Parsers of git's raw output, before any decoding.
struct AheadBehind {
    std::uint32_t ahead = 0;
    std::uint32_t behind = 0;
};
// What `status --porcelain=v2 --branch -z` prints.
struct PorcelainStatus {
    std::optional<std::string> head;     // "branch.head": a branch name, "(detached)" or "(unknown)"
    std::optional<std::string> upstream; // "branch.upstream", shortened as git shortens it
    std::optional<AheadBehind> counts;   // "branch.ab", given when the upstream's ref exists
    std::vector<GitFileStatus> files;    // in the short format's order: conflicts among the others
};
PorcelainStatus parse_status(std::string_view porcelain_v2_z);
// "behind<TAB>ahead" as printed by `rev-list --left-right --count @{upstream}...HEAD`.
AheadBehind parse_ahead_behind(std::string_view text);
std::vector<GitBranchInfo> parse_branches(std::string_view listing);

Result<GitStatusResult> status(const std::string& folder);
Result<std::vector<GitBranchInfo>> list_branches(const std::string& folder);
Result<std::vector<GitRepository>> find_repositories(const std::string& folder);
Result<std::string> diff(const std::string& folder, const std::string& path, bool staged);
Result<void> stage(const std::string& folder, const std::string& path);
Result<void> unstage(const std::string& folder, const std::string& path);
Result<std::string> commit(const std::string& folder, const std::string& message);
Result<void> create_branch(const std::string& folder, const std::string& branch);
Result<void> switch_branch(const std::string& folder, const std::string& branch);
Result<void> delete_branch(const std::string& folder, const std::string& branch);
// Pull only fast-forwards: diverged branches are git's refusal, returned as the error.
Result<std::string> pull(const std::string& folder);
Result<std::string> push(const std::string& folder);

// What changed lately in the folder, as text for an agent: the last ten commits, one line each
// ("<hash> <date> <subject>"), and `status --short`, which runs as a look only. Either is ""
// when git fails. Git runs with the folder as its working directory.
struct RecentChanges {
    std::string commits;
    std::string working_tree;
};
RecentChanges recent_changes(const std::filesystem::path& folder);

} // namespace git
