// The repository's files as git finds them. Where git would look in more than one place, every
// place is looked at; a file that cannot be read counts as one that says the worst.
#include "git/repository_files.h"

#include "core/text.h"
#include "sys/file.h"
#include "sys/process.h"

#include <array>
#include <cstdlib>
#include <vector>

namespace git {

namespace {

namespace fs = std::filesystem;

// Config files are small; a larger one is left to git.
constexpr std::uint64_t CONFIG_LIMIT = 1 << 20;
constexpr std::uint64_t PACKED_REFS_LIMIT = 64 << 20;

// Anything at `path`, a dangling link too; an entry that cannot be looked at may be there.
bool may_exist(const fs::path& path)
{
    std::error_code error;
    return fs::symlink_status(path, error).type() != fs::file_type::not_found;
}

std::optional<std::string> read_small(const fs::path& path, std::uint64_t limit = CONFIG_LIMIT)
{
    auto read = sys::read_regular_file_bounded(path, limit);
    if (!read || read->over_limit)
        return std::nullopt;
    return std::move(read->bytes);
}

// A path written in a file of the git folder, relative to `base` unless absolute.
fs::path path_in_file(std::string text, const fs::path& base)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    const fs::path path = text;
    return (path.is_absolute() ? path : base / path).lexically_normal();
}

// A git folder and its common folder, named by its "commondir" file when it has one.
std::optional<GitFolders> with_common_dir(const fs::path& git_dir)
{
    GitFolders folders { git_dir, git_dir };
    const fs::path commondir = git_dir / "commondir";
    if (may_exist(commondir)) {
        auto text = read_small(commondir);
        if (!text)
            return std::nullopt;
        folders.common_dir = path_in_file(std::move(*text), git_dir);
    }
    return folders;
}

// The folders a ".git" entry stands for: a folder itself, or the folder a "gitdir: " file names.
std::optional<GitFolders> folders_of(const fs::path& dot_git)
{
    std::error_code error;
    const auto type = fs::status(dot_git, error).type();
    if (type == fs::file_type::directory)
        return with_common_dir(dot_git);
    if (type != fs::file_type::regular)
        return std::nullopt;
    auto text = read_small(dot_git);
    constexpr std::string_view PREFIX = "gitdir: ";
    if (!text || !text->starts_with(PREFIX))
        return std::nullopt;
    return with_common_dir(path_in_file(text->substr(PREFIX.size()), dot_git.parent_path()));
}

// Whether a config file may define a filter driver or pull in another file that does.
bool mentions_filters(const fs::path& path)
{
    std::error_code error;
    if (fs::status(path, error).type() == fs::file_type::not_found)
        return false;
    const auto text = read_small(path);
    if (!text)
        return true;
    // Section names are case-insensitive.
    const std::string lower = text::lower_ascii(*text);
    return lower.find("filter") != std::string::npos || lower.find("include") != std::string::npos;
}

// git reads GIT_CONFIG_NOSYSTEM as a boolean; only a plain "yes" leaves the system file out.
bool says_yes(const char* value)
{
    if (!value)
        return false;
    const std::string lower = text::lower_ascii(value);
    return lower == "1" || lower == "true" || lower == "yes" || lower == "on";
}

// Each folder from `folder` up to the root.
std::vector<fs::path> folders_up(const fs::path& folder)
{
    std::vector<fs::path> folders;
    for (fs::path at = folder;; at = at.parent_path()) {
        folders.push_back(at);
        if (at == at.root_path() || at.empty())
            break;
    }
    return folders;
}

} // namespace

std::optional<GitFolders> find_git_folders(const std::string& folder)
{
    std::error_code error;
    const fs::path real = fs::canonical(folder, error);
    if (error)
        return std::nullopt;
    for (const fs::path& at : folders_up(real)) {
        const fs::path dot_git = at / ".git";
        if (!may_exist(dot_git))
            continue;
        // git passes over a ".git" that is not a repository, and so does this.
        auto folders = folders_of(dot_git);
        if (folders && may_exist(folders->git_dir / "HEAD"))
            return folders;
    }
    return std::nullopt;
}

bool may_be_in_repository(const std::string& folder)
{
    for (const char* name : { "GIT_DIR", "GIT_WORK_TREE", "GIT_COMMON_DIR" })
        if (std::getenv(name))
            return true;
    std::error_code error;
    const fs::path real = fs::canonical(folder, error);
    if (error)
        return true;
    for (const fs::path& at : folders_up(real))
        if (may_exist(at / ".git") || may_exist(at / "HEAD"))
            return true;
    return false;
}

std::optional<std::vector<fs::path>> global_config_files()
{
    // Config from the command line, or from files named elsewhere.
    for (const char* name : { "GIT_CONFIG", "GIT_CONFIG_SYSTEM", "GIT_CONFIG_GLOBAL", "GIT_CONFIG_PARAMETERS",
             "GIT_CONFIG_COUNT" })
        if (std::getenv(name))
            return std::nullopt;
    std::vector<fs::path> files;
    if (!says_yes(std::getenv("GIT_CONFIG_NOSYSTEM"))) {
        files.emplace_back("/etc/gitconfig");
        // A git built with another prefix reads the gitconfig of that prefix.
        const char* path = std::getenv("PATH");
        const fs::path git = sys::find_executable("git", path ? path : "");
        std::error_code error;
        if (const fs::path real = fs::canonical(git, error); !error && !git.empty())
            files.push_back(real.parent_path().parent_path() / "etc" / "gitconfig");
    }
    if (const char* home = std::getenv("HOME"); home && *home) {
        files.push_back(fs::path(home) / ".gitconfig");
        files.push_back(fs::path(home) / ".config" / "git" / "config");
    }
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg)
        files.push_back(fs::path(xdg) / "git" / "config");
    return files;
}

bool config_may_include(const fs::path& path)
{
    if (!may_exist(path))
        return false;
    const auto text = read_small(path);
    return !text || text::lower_ascii(*text).find("include") != std::string::npos;
}

bool config_may_name_filters(const std::string& folder)
{
    // Config from a repository named elsewhere.
    for (const char* name : { "GIT_DIR", "GIT_COMMON_DIR" })
        if (std::getenv(name))
            return true;
    auto global = global_config_files();
    if (!global)
        return true;
    std::vector<fs::path> files = std::move(*global);

    // Every repository above the folder, not only the one git takes: git passes over some that it
    // finds invalid, and a folder that is a git folder itself may name a work tree.
    std::error_code error;
    const fs::path real = fs::canonical(folder, error);
    if (error)
        return true;
    for (const fs::path& at : folders_up(real)) {
        std::vector<GitFolders> found;
        if (const fs::path dot_git = at / ".git"; may_exist(dot_git)) {
            auto folders = folders_of(dot_git);
            if (!folders)
                return true;
            found.push_back(std::move(*folders));
        }
        if (may_exist(at / "HEAD")) {
            auto folders = with_common_dir(at);
            if (!folders)
                return true;
            found.push_back(std::move(*folders));
        }
        for (const GitFolders& folders : found)
            for (const fs::path* base : { &folders.git_dir, &folders.common_dir })
                for (const char* name : { "config", "config.worktree" })
                    files.push_back(*base / name);
    }
    for (const fs::path& file : files)
        if (mentions_filters(file))
            return true;
    return false;
}

std::optional<int> refs_named(const GitFolders& folders, std::string_view short_name, std::string_view except)
{
    // Ref names hold no "..", no "//" and begin with no "/": none of these leaves the git folders.
    if (short_name.empty() || short_name.front() == '/' || short_name.find("..") != std::string_view::npos
        || short_name.find("//") != std::string_view::npos || short_name.find('\0') != std::string_view::npos)
        return std::nullopt;
    if (may_exist(folders.common_dir / "reftable"))
        return std::nullopt;
    std::string packed = "\n";
    if (const fs::path file = folders.common_dir / "packed-refs"; may_exist(file)) {
        auto text = read_small(file, PACKED_REFS_LIMIT);
        if (!text)
            return std::nullopt;
        packed += *text;
        packed += '\n';
    }
    const std::string name(short_name);
    const std::array<std::string, 6> candidates = { name, "refs/" + name, "refs/tags/" + name, "refs/heads/" + name,
        "refs/remotes/" + name, "refs/remotes/" + name + "/HEAD" };
    int count = 0;
    for (const std::string& candidate : candidates) {
        if (candidate == except)
            continue;
        // A packed line is "<id> <name>".
        if (may_exist(folders.git_dir / candidate) || may_exist(folders.common_dir / candidate)
            || packed.find(" " + candidate + "\n") != std::string::npos)
            ++count;
    }
    return count;
}

} // namespace git
