// What a row of either table acts on, and the one resolver that finds it: a row of the page's
// commands or of the agents' tools names its target, the row finds it before the body runs, and
// where the body runs follows from it. The resolver reads the shared state (the spaces list, the
// active space) at most once per call, and a read creates nothing on disk.
#pragma once

#include "core/result.h"
#include "spaces/spaces.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace spaces {

// What a row acts on, and so where its body runs:
// - Nothing: nothing of a space. The page's quick lane; an agent's call at once.
// - Space: a space and what is stored for it (layout, board, browser address): the page's quick
//   lane, an agent's call in a turn among the page's quick commands.
// - Terminal: a terminal of a space: the same.
// - Launcher: a launcher app: its list as Space, its processes in the launcher's lane.
// - MemorySpace: a space's memory: the space's memory lane.
// - Repository: a Git repository: the lane of its folder.
// - Path: a file or folder: the lane of its path.
// (Not `None`: X11's headers take that name.)
enum class Target { Nothing, Space, Terminal, Launcher, MemorySpace, Repository, Path };

// A long row (a download, a whole indexing pass) runs apart, in no order, whatever its target,
// so it holds up nothing; its target is still found first.
enum class Length { Short, Long };

inline constexpr std::string_view NO_ACTIVE_SPACE = "No active workspace. Call workspaces_list and pass space_id.";

// The shared state as one call reads it: each key is read from the store when it is first asked
// for and then kept, so a call sees one state throughout and reads nothing twice.
class SharedState {
public:
    explicit SharedState(std::filesystem::path data_dir);

    const std::filesystem::path& data_dir() const { return m_data_dir; }
    // Strict: every space, in stored order; none stored is an empty list.
    const Result<std::vector<Space>>& spaces() const;
    // Lenient: the list's elements, empty when it is missing or does not read.
    const Json& elements() const;
    // The active space's id as stored, untrimmed; none when it was never stored.
    const Result<std::optional<std::string>>& active() const;

private:
    // The spaces list's text: none when never stored, or why it cannot be read.
    const Result<std::optional<std::string>>& list_text() const;

    std::filesystem::path m_data_dir;
    mutable std::optional<Result<std::optional<std::string>>> m_list_text;
    mutable std::optional<Result<std::vector<Space>>> m_spaces;
    mutable std::optional<Json> m_elements;
    mutable std::optional<Result<std::optional<std::string>>> m_active;
};

// The space a call names: an explicit id is trimmed and must be in the list; without one, the
// stored active space as it stands, unchecked.
Result<std::string> resolve_space(const SharedState& state, const std::optional<std::string>& space_id);

// Strict: the space's folder as stored; none when it has none or is not in the list.
Result<std::optional<std::string>> workdir(const SharedState& state, std::string_view space_id);
// Lenient: the folder of the first element with this id, when it has one as a text.
std::optional<std::string> folder(const SharedState& state, std::string_view space_id);

} // namespace spaces
