// Folder listings with OS error texts.
#include "sys/directory.h"

#include "core/text.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sys {

struct DirectoryReader::Handle {
    DIR* directory = nullptr;
    std::size_t unreadable = 0;
};

void DirectoryReader::Close::operator()(Handle* handle) const
{
    if (handle->directory)
        ::closedir(handle->directory);
    delete handle;
}

namespace {

EntryKind kind_of_mode(mode_t mode)
{
    if (S_ISDIR(mode))
        return EntryKind::Directory;
    if (S_ISREG(mode))
        return EntryKind::File;
    if (S_ISLNK(mode))
        return EntryKind::Link;
    return EntryKind::Other;
}

// The entry's own type, from the listing when it knows it; nullopt when it cannot be read.
std::optional<EntryKind> entry_kind(DIR* directory, const dirent& entry)
{
    switch (entry.d_type) {
    case DT_DIR:
        return EntryKind::Directory;
    case DT_REG:
        return EntryKind::File;
    case DT_LNK:
        return EntryKind::Link;
    case DT_UNKNOWN:
        break;
    default:
        return EntryKind::Other;
    }
    struct stat info {};
    if (::fstatat(::dirfd(directory), entry.d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    return kind_of_mode(info.st_mode);
}

} // namespace

Result<DirectoryReader> DirectoryReader::open(const std::string& path, Missing missing)
{
    DirectoryReader reader;
    reader.m_handle.reset(new Handle);
    reader.m_handle->directory = ::opendir(path.c_str());
    if (!reader.m_handle->directory && !(missing == Missing::Empty && errno == ENOENT))
        return fail(text::os_error(errno));
    return reader;
}

Result<DirectoryReader> DirectoryReader::open_at(int parent, const std::string& name)
{
    const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return fail(text::os_error(errno));
    DirectoryReader reader;
    reader.m_handle.reset(new Handle);
    reader.m_handle->directory = ::fdopendir(fd);
    if (!reader.m_handle->directory) {
        const int error = errno;
        ::close(fd);
        return fail(text::os_error(error));
    }
    return reader;
}

std::optional<DirectoryEntry> DirectoryReader::next()
{
    DIR* directory = m_handle ? m_handle->directory : nullptr;
    if (!directory)
        return std::nullopt;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(directory);
        if (!entry) {
            if (errno != 0)
                ++m_handle->unreadable;
            return std::nullopt;
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        const auto kind = entry_kind(directory, *entry);
        if (!kind) {
            ++m_handle->unreadable;
            continue;
        }
        return DirectoryEntry { std::string(name), *kind };
    }
}

int DirectoryReader::fd() const
{
    return m_handle && m_handle->directory ? ::dirfd(m_handle->directory) : -1;
}

std::size_t DirectoryReader::unreadable() const
{
    return m_handle ? m_handle->unreadable : 0;
}

Result<std::vector<DirectoryEntry>> list_directory(const std::string& path, Missing missing)
{
    TRY(reader, DirectoryReader::open(path, missing));
    std::vector<DirectoryEntry> entries;
    while (auto entry = reader.next())
        entries.push_back(std::move(*entry));
    return entries;
}

std::string join_path(std::string_view folder, std::string_view name)
{
    std::string path(folder);
    if (!path.empty() && path.back() != '/')
        path += '/';
    path += name;
    return path;
}

} // namespace sys
