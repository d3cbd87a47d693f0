// The Kanban board of each space: one JSON file in the app-data folder `kanban`, kept as text.
// Loads and saves of one board are serialised, and every save is mirrored (into the memory notes).
#pragma once

#include "core/result.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace kanban {

inline constexpr std::string_view INVALID_SPACE_ID = "Invalid workspace id";
inline constexpr std::string_view INITIAL_BOARD = R"({"version":1,"columns":[]})";
inline constexpr std::string_view INVALID_JSON = "Invalid kanban JSON: ";
inline constexpr std::string_view SYNC_SKIPPED = "BRYMemory kanban sync skipped: ";

// Not empty, and only ASCII letters, digits, "-" and "_"; checked as given, untrimmed.
bool is_valid_space_id(std::string_view space_id);

// Checks the id, creates the folder `kanban` in the data folder and returns the board's file in it.
Result<std::filesystem::path> kanban_file_path(const std::filesystem::path& data_dir, std::string_view space_id);

// The boards in use: one mutex per board, shared by every caller that reads or writes boards.
// Entries go when their last lock is released and a later lookup finds them expired.
struct Boards {
    std::mutex mutex; // guards boards
    std::map<std::string, std::weak_ptr<std::mutex>, std::less<>> boards;
};

// Mirrors a saved board elsewhere; a failure is only printed.
using Mirror = std::function<Result<void>(std::string_view space_id, std::string_view board_text)>;

// Exclusive use of one board's file. A caller that reads, changes and writes a board back holds
// one across the whole step and passes it to the load and save below.
class BoardLock {
public:
    const std::string& space_id() const { return m_space_id; }

private:
    friend BoardLock lock_board(Boards& boards, std::string_view space_id);
    BoardLock(std::string space_id, std::shared_ptr<std::mutex> mutex);

    std::string m_space_id;
    std::shared_ptr<std::mutex> m_mutex;
    std::unique_lock<std::mutex> m_lock;
};

// Waits until no one else uses the board of `space_id`.
BoardLock lock_board(Boards& boards, std::string_view space_id);

// Writes the initial board unless a file is already there.
Result<void> initialize_kanban_board(Boards& boards, const std::filesystem::path& data_dir, std::string_view space_id);
// The board's text, unparsed; creates the initial board first.
Result<std::string> load_kanban_board(Boards& boards, const std::filesystem::path& data_dir, std::string_view space_id);
// Checks that `value` is JSON, writes it as given, then hands it to `mirror`.
Result<void> save_kanban_board(Boards& boards, const std::filesystem::path& data_dir, std::string_view space_id,
    std::string_view value, const Mirror& mirror);
// A board that is not there counts as removed.
Result<void> delete_kanban_board(Boards& boards, const std::filesystem::path& data_dir, std::string_view space_id);

// The same load and save for a caller holding the board's lock.
Result<std::string> load_kanban_board(const std::filesystem::path& data_dir, const BoardLock& lock);
Result<void> save_kanban_board(
    const std::filesystem::path& data_dir, const BoardLock& lock, std::string_view value, const Mirror& mirror);

} // namespace kanban
