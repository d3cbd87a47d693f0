// Calls on open files and folders by descriptor: folders opened without following links, files
// made inside them, reads and positioned writes, syncs and closes that report their error.
#pragma once

#include "core/result.h"
#include "sys/fd.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace sys {

// The folder at `path`, refused when `path` itself is a link.
Result<UniqueFd> open_folder(const std::filesystem::path& path);

// The folder `name` of the open folder `parent`, made (0700 before the umask) when it is missing;
// a link or a file in its place is refused.
Result<UniqueFd> open_or_make_folder_at(int parent, const std::string& name);

// A new file `name` of the open folder `folder`, for writing, with `mode` before the umask; a
// file or a link already there is refused.
Result<UniqueFd> create_new_file_at(int folder, const std::string& name, unsigned mode);

// Created when missing (with `mode`, before the umask) or emptied, for writing; a link at `path`
// is refused.
Result<UniqueFd> open_truncated(const std::filesystem::path& path, unsigned mode);

// For reading; links are followed.
Result<UniqueFd> open_for_reading(const std::filesystem::path& path);

// One read of up to `size` bytes; 0 at the end of the file.
Result<std::size_t> read_into(int fd, char* buffer, std::size_t size);

// Writes every byte at `offset`; the file position is left alone.
Result<void> write_all_at(int fd, std::uint64_t offset, std::string_view bytes);

// Flushes the file's bytes and size to the disk.
Result<void> sync_file(int fd);

// Closes `fd` and reports what the close says: a file system may report a failed write only then.
Result<void> close_checked(UniqueFd fd);

} // namespace sys
