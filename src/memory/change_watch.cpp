// The change watch of a space's folder and the inputs of a pass outside it.
//
// WHEN A REFRESH ANSWERS FROM THE LAST PASS
//
// MemoryManager::refresh answers with the last pass's report, without walking, only when all of
// these hold; when one does not, it walks, and the watch begins anew for that pass.
//
// 1. The refresh gets the manager's watch. One that finds the watch in use by another refresh
//    walks without it and leaves it as it is.
// 2. The last pass that used the watch was trusted when it finished (finish()):
//    a. it succeeded;
//    b. every folder asked for is watched: before git ran, the root, the database's folder when
//       it lies in the root, and root/.git, its info and refs folders and every folder below refs
//       when they are folders; then each folder the walk read, each on a file system that reports
//       every change (sys::TreeWatch::sees_every_change: local disks and memory);
//    c. the walk had no errors, git's runs included;
//    d. the environment sets none of GIT_DIR, GIT_WORK_TREE, GIT_COMMON_DIR, GIT_INDEX_FILE,
//       GIT_OBJECT_DIRECTORY and GIT_NAMESPACE;
//    e. git reads nothing of a repository outside the watched folders: the root is the top of its
//       repository with its git folder the directory root/.git, or git found no repository and
//       git::may_be_in_repository says none can be there;
//    f. in a repository, git's system and global config files are known (the environment names
//       no others), none of them may include another file, and each of them and the global
//       excludes file the walk looked at is as it was when the pass began (a missing one still
//       missing); one first looked at after git ran must be missing or unchanged in the 3 s
//       before the pass time.
// 3. Since then inotify reported nothing in the watched folders but the database file and its
//    "-wal", "-shm" and "-journal" files, and lost nothing (no overflow, no watch dropped).
// 4. The configuration is the same: the space id, root, database path and file-size limit, and
//    HOME, XDG_CONFIG_HOME, PATH and every GIT_ variable of the environment.
// 5. A root that was in no repository is still in none that git could find.
// 6. The files of 2f have the status they had when the pass finished.
// 7. The stored files keep the status the watch cannot see change:
//    a. every stored file's status is looked at when the refresh asks for it (StatusCheck::Every:
//       the user's refresh, an agent's), when the last such look is 180 s old or more (a write
//       through a shared memory mapping shows nowhere else), when the clock stands before it, or
//       when the pass took a file with other names that had changed in its last 3 s: each
//       file_stats row must still hold for its file (memory/database.cpp) and every stored file
//       must have one;
//    b. otherwise each stored file with other names (hard links) must keep the status it had at
//       the last look, since a write through a name in a folder not watched shows only there.
// 8. The database still holds that pass: its indexed_at is the pass's time. Under the write lock
//    the answer then does what a walk that found nothing new would write: the "references"
//    edges and indexed_at get the new pass time. A failure there fails the refresh.
//
// The answer is the last report with the files it indexed counted as unchanged and none removed,
// and the new pass time as its finishedAt; the next answer compares indexed_at with that time.
#include "memory/change_watch.h"

#include "git/repository_files.h"
#include "memory/graph.h"
#include "memory/indexer.h"
#include "memory/manager.h"

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>

extern char** environ;

namespace memory {

namespace {

namespace fs = std::filesystem;

// As with the stored files: an input changed this close to the pass may have changed again
// within the same tick of the file system's clock, after the pass read it.
constexpr std::int64_t SAME_TICK_SECONDS = 3;

// How old the last look at every stored file's status may be before an answer from the last pass
// looks again: a write through a shared memory mapping shows in nothing else.
constexpr std::int64_t CHECK_ALL_EVERY_SECONDS = 180;

bool is_within(const fs::path& path, const fs::path& root)
{
    const auto below = path.lexically_relative(root);
    return !below.empty() && *below.begin() != "..";
}

// What a pass reads of its configuration and of the environment that git and the walk go by.
std::string configuration_of(const MemoryConfig& config)
{
    std::string key = config.workspace_id;
    for (const std::string& part : { config.root.native(), config.db_path.native(), std::to_string(config.max_file_bytes) })
        key += '\0' + part;
    for (const char* name : { "HOME", "XDG_CONFIG_HOME", "PATH" }) {
        const char* value = std::getenv(name);
        key += '\0';
        key += value ? value : "\x01";
    }
    for (char** entry = environ; entry && *entry; ++entry)
        if (std::string_view(*entry).starts_with("GIT_"))
            (key += '\0') += *entry;
    return key;
}

// Variables that make git take another repository, or other files of it, than the root's .git.
bool names_git_folders()
{
    for (const char* name : { "GIT_DIR", "GIT_WORK_TREE", "GIT_COMMON_DIR", "GIT_INDEX_FILE", "GIT_OBJECT_DIRECTORY",
             "GIT_NAMESPACE" })
        if (std::getenv(name))
            return true;
    return false;
}

using Inputs = std::vector<std::pair<fs::path, std::optional<sys::FileStamp>>>;

// Each file's status; nothing when one cannot be looked at.
std::optional<Inputs> stamps_of(const std::vector<fs::path>& files)
{
    Inputs inputs;
    for (const fs::path& file : files) {
        auto stamp = sys::stamp_of_path(file);
        if (!stamp)
            return std::nullopt;
        inputs.emplace_back(file, *stamp);
    }
    return inputs;
}

} // namespace

std::shared_ptr<SharedChangeWatch> new_change_watch()
{
    return std::make_shared<SharedChangeWatch>();
}

void ChangeWatch::add(const std::string& path)
{
    if (m_watch && m_complete && !m_watch->add_folder(path))
        m_complete = false;
}

void ChangeWatch::begin(const MemoryConfig& config)
{
    m_last.reset();
    m_watch.reset();
    m_observer = {};
    m_database_watch = -1;
    m_outside_before = known_inputs();
    auto watch = sys::TreeWatch::open();
    if (!watch)
        return;
    m_watch = std::move(*watch);
    m_complete = true;
    add(config.root.native());
    // The database's own writes are no change; the other entries of its folder are.
    std::error_code error;
    const fs::path database_folder = fs::weakly_canonical(config.db_path.parent_path(), error);
    if (!error && (database_folder == config.root || is_within(database_folder, config.root))) {
        if (auto added = m_watch->add_folder(database_folder.native()))
            m_database_watch = *added;
        else
            m_complete = false;
        m_database_name = config.db_path.filename().native();
    }
    // What git reads of the repository: its index, HEAD, refs and info/exclude. The walk
    // watches the same folders again, but only after git has read them.
    const fs::path git_folder = config.root / ".git";
    if (fs::is_directory(fs::symlink_status(git_folder, error))) {
        add(git_folder.native());
        if (fs::is_directory(fs::symlink_status(git_folder / "info", error)))
            add((git_folder / "info").native());
        const fs::path refs = git_folder / "refs";
        if (fs::is_directory(fs::symlink_status(refs, error))) {
            add(refs.native());
            for (fs::recursive_directory_iterator folder(refs, error), end; !error && folder != end;
                 folder.increment(error))
                if (folder->is_directory(error) && !folder->is_symlink(error))
                    add(folder->path().native());
            if (error)
                m_complete = false;
        }
    }
    // By path, which costs less than naming the walk's open folder through /proc: a folder
    // put in its place after the walk opened it was moved in a folder watched already.
    m_observer.on_folder = [this, root = config.root.native() + "/"](int folder, const std::string& relative) {
        if (sys::TreeWatch::sees_every_change(folder))
            add(root + relative);
        else
            m_complete = false;
    };
}

Inputs ChangeWatch::known_inputs()
{
    std::vector<fs::path> files = git::global_config_files().value_or(std::vector<fs::path>());
    if (fs::path excludes = walker::default_excludes_file(); !excludes.empty())
        files.push_back(std::move(excludes));
    return stamps_of(files).value_or(Inputs());
}

std::optional<Inputs> ChangeWatch::outside_inputs(std::int64_t pass_time) const
{
    if (!m_repository)
        return Inputs();
    auto files = git::global_config_files();
    if (!files)
        return std::nullopt;
    for (const fs::path& file : *files)
        if (git::config_may_include(file))
            return std::nullopt;
    if (!m_observer.excludes_file.empty())
        files->push_back(m_observer.excludes_file);
    auto inputs = stamps_of(*files);
    if (!inputs)
        return std::nullopt;
    // Each as it was before git read it; one first looked at now, from before the pass.
    const std::int64_t trusted_before = (pass_time - SAME_TICK_SECONDS) * 1'000'000'000;
    for (const auto& [file, stamp] : *inputs) {
        const auto before = std::find_if(m_outside_before.begin(), m_outside_before.end(),
            [&](const auto& input) { return input.first == file; });
        if (before != m_outside_before.end() ? before->second != stamp
                                             : stamp && (stamp->modified_ns >= trusted_before || stamp->changed_ns >= trusted_before))
            return std::nullopt;
    }
    return inputs;
}

void ChangeWatch::finish(const MemoryConfig& config, const std::optional<RefreshReport>& report)
{
    m_last.reset();
    m_config = configuration_of(config);
    std::error_code error;
    if (m_observer.top.empty())
        // No git ran: nothing outside the root counts until a repository appears around it.
        m_repository = false;
    else
        m_repository = m_observer.top == config.root && m_observer.common_dir == config.root / ".git"
            && fs::is_directory(fs::symlink_status(config.root / ".git", error));
    const bool trusted = report && m_watch && m_complete && m_observer.errors == 0 && !names_git_folders()
        && (m_repository || (m_observer.top.empty() && !git::may_be_in_repository(config.root.native())));
    auto outside = trusted ? outside_inputs(report->finished_at) : std::nullopt;
    if (!outside) {
        m_watch.reset();
        return;
    }
    m_outside = std::move(*outside);
    // The pass looked at every file after it began; but one with other names that changed within
    // the tick of the pass may change again unseen with its status kept: the next pass reads it.
    m_linked = std::move(m_observer.linked_files);
    const std::int64_t trusted_before = (report->finished_at - SAME_TICK_SECONDS) * 1'000'000'000;
    const bool linked_settled = std::ranges::all_of(m_linked, [&](const auto& file) {
        return file.second.modified_ns < trusted_before && file.second.changed_ns < trusted_before;
    });
    m_checked_all_at = linked_settled ? std::optional(report->finished_at) : std::nullopt;
    // What the next pass would report: the same files, all kept as they are.
    RefreshReport last = *report;
    last.unchanged += last.indexed;
    last.indexed = 0;
    last.removed = 0;
    m_last = last;
}

void ChangeWatch::repeated(std::int64_t finished_at)
{
    if (m_last)
        m_last->finished_at = finished_at;
}

bool ChangeWatch::ignored(int watch, std::string_view name) const
{
    if (watch != m_database_watch || !name.starts_with(m_database_name))
        return false;
    const std::string_view suffix = name.substr(m_database_name.size());
    return suffix.empty() || suffix == "-wal" || suffix == "-shm" || suffix == "-journal";
}

std::optional<RefreshReport> ChangeWatch::last_if_unchanged(const MemoryConfig& config, StatusCheck check)
{
    if (!m_last || !m_watch)
        return std::nullopt;
    const bool changed = m_watch->drain([this](int watch, std::string_view name) { return ignored(watch, name); });
    if (changed || configuration_of(config) != m_config
        || (!m_repository && git::may_be_in_repository(config.root.native()))) {
        m_last.reset();
        return std::nullopt;
    }
    for (const auto& [file, stamp] : m_outside) {
        auto now = sys::stamp_of_path(file);
        if (!now || *now != stamp) {
            m_last.reset();
            return std::nullopt;
        }
    }
    // What changes a stored file unseen by the watch: a write through another of its names, seen
    // in its status at each answer, or through a shared memory mapping, seen at the next look at
    // every file. A clock put back looks at every file too.
    const std::int64_t now = memory::now();
    if (check == StatusCheck::Every || !m_checked_all_at || now < *m_checked_all_at
        || now - *m_checked_all_at >= CHECK_ALL_EVERY_SECONDS) {
        auto linked = indexer::check_stored_status(config);
        if (!linked || !*linked) {
            m_last.reset();
            return std::nullopt;
        }
        m_linked = std::move(**linked);
        m_checked_all_at = now;
        return m_last;
    }
    std::string path = config.root.native() + '/';
    const std::size_t root_length = path.size();
    for (const auto& [relative, stamp] : m_linked) {
        path.resize(root_length);
        path += relative;
        const auto now_stamp = sys::stamp_at(AT_FDCWD, path);
        if (!now_stamp || *now_stamp != stamp) {
            m_last.reset();
            return std::nullopt;
        }
    }
    return m_last;
}

} // namespace memory
