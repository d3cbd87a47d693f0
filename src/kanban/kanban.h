// The Kanban board of each space: one JSON file in the app-data folder `kanban`, kept as text,
// and every save mirrored (into the memory notes). The board as a record is in board.h.
#pragma once

#include "core/result.h"

#include <filesystem>
#include <functional>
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

// Mirrors a saved board elsewhere; a failure is only printed.
using Mirror = std::function<Result<void>(std::string_view space_id, std::string_view board_text)>;

// Callers order their work on one board themselves: the page's Kanban commands run in its quick
// lane and the agents' tool in a turn of it, so a read, change and write of a board is one step.

// Writes the initial board unless a file is already there.
Result<void> initialize_kanban_board(const std::filesystem::path& data_dir, std::string_view space_id);
// The board's text, unparsed; creates the initial board first.
Result<std::string> load_kanban_board(const std::filesystem::path& data_dir, std::string_view space_id);
// Checks that `value` is JSON, writes it as given, then hands it to `mirror`.
Result<void> save_kanban_board(
    const std::filesystem::path& data_dir, std::string_view space_id, std::string_view value, const Mirror& mirror);
// A board that is not there counts as removed.
Result<void> delete_kanban_board(const std::filesystem::path& data_dir, std::string_view space_id);

} // namespace kanban
