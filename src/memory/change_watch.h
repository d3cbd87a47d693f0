// Whether a space's folder can have changed since its last indexing pass, known without walking
// it: a pass watches every folder it reads, and while no change arrives in any of them, nor in the
// few files outside the folder that a pass reads, and the stored files that can change unseen keep
// their status, the next pass would find what the last one did. The whole rule, numbered, is at
// the top of change_watch.cpp.
#pragma once

#include "memory/manager.h"
#include "memory/models.h"
#include "memory/walker.h"
#include "sys/file.h"
#include "sys/tree_watch.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace memory {

class ChangeWatch {
public:
    // The last pass's report when nothing it read can have changed since, under the same
    // configuration, the stored files' status checked as `check` says; nothing when a pass must walk.
    std::optional<RefreshReport> last_if_unchanged(const MemoryConfig& config, StatusCheck check);

    // Forgets the last pass and starts watching for the one about to run: the root, the memory
    // database's folder and the repository's git folder, before git is asked.
    void begin(const MemoryConfig& config);
    // Given to the walk of the pass begun: it watches each folder the walk reads.
    walker::Observer& observer() { return m_observer; }
    // After the pass begun: its report, or nothing when it failed.
    void finish(const MemoryConfig& config, const std::optional<RefreshReport>& report);
    // The last pass's answer was given again, at this time.
    void repeated(std::int64_t finished_at);

private:
    void add(const std::string& path);
    bool ignored(int watch, std::string_view name) const;
    // The status of each file outside the root that a pass reads, or nothing when a pass could
    // read others that cannot be known without git.
    std::optional<std::vector<std::pair<std::filesystem::path, std::optional<sys::FileStamp>>>> outside_inputs(
        std::int64_t pass_time) const;
    // The status of each of those files known before git is asked.
    static std::vector<std::pair<std::filesystem::path, std::optional<sys::FileStamp>>> known_inputs();

    std::optional<sys::TreeWatch> m_watch;
    bool m_complete = false; // every folder asked for is watched
    walker::Observer m_observer;
    int m_database_watch = -1; // the watch of the database's own folder, when the root holds it
    std::string m_database_name;
    // Set once a pass over this configuration succeeded with a watch that can answer for it.
    std::optional<RefreshReport> m_last;
    std::string m_config; // what the pass read of its configuration
    bool m_repository = false; // the root is a repository's top, its git folder root/.git
    std::vector<std::pair<std::filesystem::path, std::optional<sys::FileStamp>>> m_outside;
    std::vector<std::pair<std::filesystem::path, std::optional<sys::FileStamp>>> m_outside_before; // at begin
    walker::LinkedFiles m_linked; // the stored files with other names, as last looked at
    std::optional<std::int64_t> m_checked_all_at; // when every stored file's status was last looked at
};

// One change watch shared by the copies of a manager. A refresh that finds it in use walks
// without it.
struct SharedChangeWatch {
    std::mutex mutex; // serialises the use of `watch`, for a whole refresh
    ChangeWatch watch;
};

std::shared_ptr<SharedChangeWatch> new_change_watch();

} // namespace memory
