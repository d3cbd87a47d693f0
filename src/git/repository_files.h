// What git reads of a repository, looked at without starting git: its folders, whether any
// config file could name a filter driver, and which refs could make a short name ambiguous. Each
// answer errs towards "ask git", which is always right but costs a process.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace git {

struct GitFolders {
    std::filesystem::path git_dir;    // the work tree's own: HEAD, config.worktree
    std::filesystem::path common_dir; // shared by linked worktrees: refs, packed-refs, config
};

// The folders of the nearest ".git" at or above `folder`'s real path, where git looks; none when
// there is none or it cannot be read.
std::optional<GitFolders> find_git_folders(const std::string& folder);

// False only when git could find no repository for `folder`: no ".git" nor a bare repository's
// HEAD at or above its real path, and no repository named in the environment.
bool may_be_in_repository(const std::string& folder);

// The config files git reads for any folder besides the repository's own (system and global),
// whether they are there or not; nothing when the environment names others.
std::optional<std::vector<std::filesystem::path>> global_config_files();

// Whether the config file at `path` may pull in another file (or cannot be read); false when
// there is none.
bool config_may_include(const std::filesystem::path& path);

// False only when no config file git reads for `folder` mentions a filter or includes another
// file (nor could: config from the environment, an unreadable file, another repository folder).
bool config_may_name_filters(const std::string& folder);

// How many of the refs git tries for a short name exist ("x", "refs/x", "refs/tags/x",
// "refs/heads/x", "refs/remotes/x", "refs/remotes/x/HEAD"), `except` not counted. With none
// besides the ref it names, every shortening gives the name back unchanged. Nothing when the refs
// cannot be looked at (another ref store, an unreadable packed-refs, an odd name).
std::optional<int> refs_named(const GitFolders& folders, std::string_view short_name, std::string_view except = {});

} // namespace git
