// Folder listings over opendir/readdir: each entry with its own kind, read from the listing
// without following links, and a depth-first walk built on them.
#pragma once

#include "core/result.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sys {

enum class EntryKind { Directory, File, Link, Other };

struct DirectoryEntry {
    std::string name; // bytes as on disk
    EntryKind kind = EntryKind::Other;
};

enum class Missing { Fail, Empty };

// One open folder, read entry by entry; "." and ".." and entries whose kind cannot be read are
// left out.
class DirectoryReader {
public:
    // Missing::Empty: a folder that is not there reads as an empty one.
    static Result<DirectoryReader> open(const std::string& path, Missing missing = Missing::Fail);
    // The folder `name` inside the open folder `parent`, refused when `name` is a link.
    static Result<DirectoryReader> open_at(int parent, const std::string& name);
    std::optional<DirectoryEntry> next();
    // The open folder, for reading entries relative to it.
    int fd() const;
    // Entries left out because their kind could not be read, and whether the listing stopped on an error.
    std::size_t unreadable() const;

private:
    struct Handle;
    struct Close {
        void operator()(Handle* handle) const;
    };
    std::unique_ptr<Handle, Close> m_handle;
};

// The whole listing, in the folder's own order.
Result<std::vector<DirectoryEntry>> list_directory(const std::string& path, Missing missing = Missing::Fail);

// "folder/name", with one "/" between.
std::string join_path(std::string_view folder, std::string_view name);

// What the visitor of a walk answers for one entry.
template <class State>
struct Visit {
    bool stop = false;
    // Set for a folder to walk into, with what its own entries are visited with.
    std::optional<State> enter;
};

// Depth first from `root`, the folder entered last listed first. `visit(folder_path, state,
// entry)` sees every entry of every folder it entered; folders that cannot be read are skipped.
template <class State, class Visitor>
void walk_directory(const std::string& root, State root_state, Visitor&& visit)
{
    std::vector<std::pair<std::string, State>> pending;
    pending.emplace_back(root, std::move(root_state));
    while (!pending.empty()) {
        auto [path, state] = std::move(pending.back());
        pending.pop_back();
        auto reader = DirectoryReader::open(path);
        if (!reader)
            continue;
        while (auto entry = reader->next()) {
            Visit<State> step = visit(path, state, *entry);
            if (step.enter)
                pending.emplace_back(join_path(path, entry->name), std::move(*step.enter));
            if (step.stop)
                return;
        }
    }
}

} // namespace sys
