// Whole-file reads and crash-safe whole-file writes over the OS calls.
#pragma once

#include "core/result.h"
#include "sys/pty.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace sys {

// The file's bytes; errors are OS error display texts.
Result<std::string> read_file(const std::filesystem::path& path);

// As read_file, but a missing file gives nullopt instead of an error.
Result<std::optional<std::string>> read_file_if_exists(const std::filesystem::path& path);

// Writes to a temporary file beside `path` (whose name never ends in ".json"), flushes it to
// disk and renames it over `path`: readers see the old or the new bytes, never a torn file.
Result<void> replace_file(const std::filesystem::path& path, std::string_view bytes);
// The same, the new file getting exactly `mode` (no umask).
Result<void> replace_file(const std::filesystem::path& path, std::string_view bytes, unsigned mode);

// Removes from `folder` the temporary files of replace_file whose writer process is gone (a
// writer killed half-way leaves its file behind). Nothing else is touched; errors are ignored.
void remove_abandoned_temporaries(const std::filesystem::path& folder);

// Success when the file was removed or was not there.
Result<void> remove_file_if_exists(const std::filesystem::path& path);

Result<void> create_directories(const std::filesystem::path& path);

// A new file that must not exist yet and is not reached through a link, mode 0600.
Result<UniqueFd> create_new_file(const std::filesystem::path& path);

// A new folder only this user can enter, in the system's temporary folder, named `prefix`
// and six random characters.
Result<std::filesystem::path> create_private_temp_dir(const std::string& prefix);

// What a read or write of a regular file says about anything else that is not a folder.
inline constexpr std::string_view NOT_REGULAR_FILE = "Not a regular file";

// What a file's status tells of a change to its bytes, as git compares it: a write changes the
// modification time, and a time put back changes the change time.
struct FileStamp {
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0; // since the Unix epoch
    std::int64_t changed_ns = 0;
    std::uint64_t inode = 0;
    // The file's names (hard links): one with more can be written through a name in a folder no
    // watch covers. Not compared, as it tells nothing of the bytes and a stamp kept from an earlier
    // look need not hold it.
    std::uint64_t links = 1;
    bool operator==(const FileStamp& other) const
    {
        return size == other.size && modified_ns == other.modified_ns && changed_ns == other.changed_ns
            && inode == other.inode;
    }
};

struct BoundedRead {
    std::string bytes;   // at most limit + 1 bytes
    bool over_limit = false; // more than `limit` bytes were there
    std::optional<std::int64_t> modified; // Unix seconds from the open file; none before 1970
    std::uint64_t size = 0; // the size the open file reported before the read (pseudo-files say 0)
    FileStamp stamp; // of the open file, before the read
};

// The stamp of the regular file `name` of the open folder `folder`; a link is not followed, and
// anything but a regular file is refused.
Result<FileStamp> stamp_at(int folder, const std::string& name);

// The stamp of whatever `path` names, links followed; nothing when nothing is there.
Result<std::optional<FileStamp>> stamp_of_path(const std::filesystem::path& path);

// Reads the regular file `name` of the open folder `folder`: a link, pipe, device or folder in
// its place is refused without blocking, and no more than limit + 1 bytes are kept. Reads ask for
// whole buffers, as some pseudo-files take reads of whole records only.
Result<BoundedRead> read_regular_file_at(int folder, const std::string& name, std::uint64_t limit);

// The same for a path, which may be reached through links. A file that reports more than `limit`
// bytes is not read at all: over_limit, and no bytes.
Result<BoundedRead> read_regular_file_bounded(const std::filesystem::path& path, std::uint64_t limit);

// Reads a file that belongs to another program, whole: a pipe, socket, device or folder in its
// place (reached through links or not) is refused without waiting on it, and a file of more than
// `limit` bytes is refused with FILE_TOO_LARGE and the limit. A missing file gives nullopt.
Result<std::optional<std::string>> read_other_program_file(const std::filesystem::path& path, std::uint64_t limit);

// What read_other_program_file says of a file past its limit, before " (more than <limit>)".
inline constexpr std::string_view FILE_TOO_LARGE = "File is too large";

// Creates the file or rewrites it in place, so it keeps its permissions, owner and links; only
// regular files are written.
Result<void> overwrite_regular_file(const std::filesystem::path& path, std::string_view content);

// As create_directories, but each folder it makes is 0700 (before the umask): for folders that
// hold copies of the user's files.
Result<void> create_private_directories(const std::filesystem::path& path);

// The mode of every file the program writes in its data folder.
inline constexpr unsigned PRIVATE_FILE_MODE = 0600;

// Makes `path` a folder only this user can enter (creating it and its missing parents 0700), then
// takes the group's and others' permissions from everything below it. Links are never followed;
// what cannot be changed is skipped. Errors are those of the folder itself.
Result<void> make_private_tree(const std::filesystem::path& path);

// Creates an empty file of mode 0600 when nothing is at `path`; an existing file is left alone.
Result<void> create_private_file_if_missing(const std::filesystem::path& path);

} // namespace sys
