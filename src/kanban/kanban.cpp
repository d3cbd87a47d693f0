// Board files: path rule, first board, strict JSON check on save, the per-board locks and the
// mirror after each save.
#include "kanban/kanban.h"

#include "core/json.h"
#include "files/files.h"
#include "store/store.h"
#include "sys/file.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <sys/stat.h>

namespace kanban {

namespace {

std::shared_ptr<std::mutex> board_mutex(Boards& locks, std::string_view space_id)
{
    std::lock_guard guard(locks.mutex);
    std::erase_if(locks.boards, [](const auto& entry) { return entry.second.expired(); });
    auto& slot = locks.boards[std::string(space_id)];
    auto mutex = slot.lock();
    if (!mutex) {
        mutex = std::make_shared<std::mutex>();
        slot = mutex;
    }
    return mutex;
}

// The parser's own description after the kanban's words.
Result<void> check_json(std::string_view value)
{
    if (const auto parsed = json::parse(value); !parsed)
        return fail(std::string(INVALID_JSON) + parsed.error());
    return {};
}

void log_skipped_sync(const std::string& error)
{
    std::string line = std::string(SYNC_SKIPPED) + error;
    std::replace(line.begin(), line.end(), '\n', ' ');
    line += '\n';
    std::fputs(line.c_str(), stderr);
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

BoardLock::BoardLock(std::string space_id, std::shared_ptr<std::mutex> mutex)
    : m_space_id(std::move(space_id))
    , m_mutex(std::move(mutex))
    , m_lock(*m_mutex)
{
}

BoardLock lock_board(Boards& boards, std::string_view space_id)
{
    return BoardLock(std::string(space_id), board_mutex(boards, space_id));
}

Result<void> initialize_kanban_board(Boards& boards, const std::filesystem::path& data_dir, std::string_view space_id)
{
    if (!is_valid_space_id(space_id))
        return fail(std::string(INVALID_SPACE_ID));
    const BoardLock lock = lock_board(boards, space_id);
    TRY(path, kanban_file_path(data_dir, space_id));
    return initialize_at(path);
}

Result<std::string> load_kanban_board(Boards& boards, const std::filesystem::path& data_dir, std::string_view space_id)
{
    if (!is_valid_space_id(space_id))
        return fail(std::string(INVALID_SPACE_ID));
    const BoardLock lock = lock_board(boards, space_id);
    return load_kanban_board(data_dir, lock);
}

Result<void> save_kanban_board(Boards& boards, const std::filesystem::path& data_dir, std::string_view space_id,
    std::string_view value, const Mirror& mirror)
{
    // The text is checked before the id, so bad JSON is named as such whatever the id.
    TRY_VOID(check_json(value));
    if (!is_valid_space_id(space_id))
        return fail(std::string(INVALID_SPACE_ID));
    const BoardLock lock = lock_board(boards, space_id);
    return save_kanban_board(data_dir, lock, value, mirror);
}

Result<void> delete_kanban_board(Boards& boards, const std::filesystem::path& data_dir, std::string_view space_id)
{
    if (!is_valid_space_id(space_id))
        return fail(std::string(INVALID_SPACE_ID));
    const BoardLock lock = lock_board(boards, space_id);
    TRY(path, kanban_file_path(data_dir, space_id));
    return sys::remove_file_if_exists(path);
}

Result<std::string> load_kanban_board(const std::filesystem::path& data_dir, const BoardLock& lock)
{
    TRY(path, kanban_file_path(data_dir, lock.space_id()));
    TRY_VOID(initialize_at(path));
    return files::read_file(path);
}

Result<void> save_kanban_board(
    const std::filesystem::path& data_dir, const BoardLock& lock, std::string_view value, const Mirror& mirror)
{
    const std::string& space_id = lock.space_id();
    TRY_VOID(check_json(value));
    if (!is_valid_space_id(space_id))
        return fail(std::string(INVALID_SPACE_ID));
    TRY(path, kanban_file_path(data_dir, space_id));
    // Temporary file and rename: a reader outside this lock sees the old or the new board whole.
    TRY_VOID(sys::replace_file(path, value, sys::PRIVATE_FILE_MODE));
    // Still under the board's lock, so the memory notes follow the saves in their order.
    if (mirror) {
        if (auto mirrored = mirror(space_id, value); !mirrored)
            log_skipped_sync(mirrored.error());
    }
    return {};
}

} // namespace kanban
