// The indexer's walk of a space folder: every regular file that the ignore files let through,
// honoured as git honours them, with links never followed.
#pragma once

#include "ignore/patterns.h"
#include "sys/file.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace memory::walker {

// Files with other names (hard links) as well, each with the status at which it holds the bytes
// stored of it.
using LinkedFiles = std::vector<std::pair<std::string, sys::FileStamp>>;

struct WalkedFile {
    int folder;                   // the open folder that holds the file
    const std::string& name;      // its name in that folder
    const std::string& relative;  // bytes of the path below the root, "/" between components
};

// The global excludes file git reads when its config names none (empty when it reads none).
std::filesystem::path default_excludes_file();

// The repository around a walk's root, as git sees it.
struct Repository {
    bool present = false;
    std::filesystem::path top, common_dir;
    std::filesystem::path excludes_file;
    std::string prefix; // the root below the top, "" or ending in "/"
    std::vector<ignore::Source> sources; // above the root, outermost first, then info/exclude, the global file
    bool root_dropped = false;       // the root lies in an ignored folder
    std::unordered_set<std::string> tracked;
    std::unordered_set<std::string> tracked_folders; // each ending in "/"
    std::uint64_t errors = 0;                         // git runs that broke (walk errors)
};

// Asks git about the repository around `root` (three runs at once, none outside any repository)
// and reads the ignore files above the root.
Repository find_repository(const std::filesystem::path& root);

// What a caller that watches the tree for changes learns from a walk.
struct Observer {
    // Each folder the walk reads, before it reads the folder's entries ("" for the root, else
    // ending in "/").
    std::function<void(int folder, const std::string& relative)> on_folder;
    // Set by the walk: the repository git found for the root (both empty outside any), and the
    // global excludes file looked at (empty when none).
    std::filesystem::path top, common_dir, excludes_file;
    std::uint64_t errors = 0; // the walk's errors, git's included
    // Set by the indexing pass: the files it took that have other names (hard links) as well.
    LinkedFiles linked_files;
};

// Calls `on_file` for each regular file under `root` that the ignore files do not drop: in a Git
// repository the .gitignore files (in the tree and above the root), info/exclude and the global
// excludes file drop untracked files only; .ignore files drop any file. Hidden entries are
// included and folders are walked whatever their names. `on_file` returns false to stop the
// walk. Returns the number of walk errors.
std::uint64_t walk(const std::filesystem::path& root, const std::function<bool(const WalkedFile&)>& on_file,
    Observer* observer = nullptr);
// The same walk with the repository that `asked` gives, when it holds one (asked before, so git
// ran beside the caller's other work).
std::uint64_t walk(const std::filesystem::path& root, std::future<Repository>& asked,
    const std::function<bool(const WalkedFile&)>& on_file, Observer* observer = nullptr);

} // namespace memory::walker
