// Board files: path rule, first board, strict JSON check on save and the mirror after each save.
#include "kanban/kanban.h"

#include "core/json.h"
#include "core/logging.h"
#include "files/files.h"
#include "store/store.h"
#include "sys/file.h"

#include <cstdio>
#include <sys/stat.h>

namespace kanban {

namespace {

// The parser's own description after the kanban's words.
Result<void> check_json(std::string_view value)
{
    if (const auto parsed = json::parse(value); !parsed)
        return fail(std::string(INVALID_JSON) + parsed.error());
    return {};
}

void log_skipped_sync(const std::string& error)
{
    logging::write_line(std::string(SYNC_SKIPPED) + error);
}

// Writes the initial board unless the file at `path` exists.
Result<void> initialize_at(const std::filesystem::path& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0)
        return {};
    return sys::replace_file(path, INITIAL_BOARD, sys::PRIVATE_FILE_MODE);
}

} // namespace

bool is_valid_space_id(std::string_view space_id)
{
    // The same rule as store keys: the id names a file.
    return store::is_valid_key(space_id);
}

Result<std::filesystem::path> kanban_file_path(const std::filesystem::path& data_dir, std::string_view space_id)
{
    if (!is_valid_space_id(space_id))
        return fail(std::string(INVALID_SPACE_ID));
    const auto folder = data_dir / "kanban";
    TRY_VOID(sys::create_private_directories(folder));
    return folder / (std::string(space_id) + ".json");
}

Result<void> initialize_kanban_board(const std::filesystem::path& data_dir, std::string_view space_id)
{
    TRY(path, kanban_file_path(data_dir, space_id));
    return initialize_at(path);
}

Result<std::string> load_kanban_board(const std::filesystem::path& data_dir, std::string_view space_id)
{
    TRY(path, kanban_file_path(data_dir, space_id));
    TRY_VOID(initialize_at(path));
    return files::read_file(path);
}

Result<void> save_kanban_board(
    const std::filesystem::path& data_dir, std::string_view space_id, std::string_view value, const Mirror& mirror)
{
    // The text is checked before the id, so bad JSON is named as such whatever the id.
    TRY_VOID(check_json(value));
    TRY(path, kanban_file_path(data_dir, space_id));
    // Temporary file and rename: a reader elsewhere (another process) sees the old or the new
    // board whole.
    TRY_VOID(sys::replace_file(path, value, sys::PRIVATE_FILE_MODE));
    // In the caller's order, so the memory notes follow the saves in theirs.
    if (mirror) {
        if (auto mirrored = mirror(space_id, value); !mirrored)
            log_skipped_sync(mirrored.error());
    }
    return {};
}

Result<void> delete_kanban_board(const std::filesystem::path& data_dir, std::string_view space_id)
{
    TRY(path, kanban_file_path(data_dir, space_id));
    return sys::remove_file_if_exists(path);
}

} // namespace kanban
