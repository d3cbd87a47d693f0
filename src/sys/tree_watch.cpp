// TreeWatch over inotify.
#include "sys/tree_watch.h"

#include "core/text.h"

#include <cerrno>
#include <cstring>
#include <linux/magic.h>
#include <sys/inotify.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace sys {

namespace {

// Never IN_ACCESS or IN_OPEN: the owner's own reads of the folders must not count as changes.
constexpr std::uint32_t CHANGES = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE | IN_MODIFY
    | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;

Result<int> added(int watch)
{
    if (watch < 0)
        return fail(text::os_error(errno));
    return watch;
}

} // namespace

Result<TreeWatch> TreeWatch::open()
{
    UniqueFd fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!fd)
        return fail(text::os_error(errno));
    return TreeWatch(std::move(fd));
}

Result<int> TreeWatch::add_folder(const std::string& path)
{
    return added(::inotify_add_watch(m_fd.get(), path.c_str(), CHANGES));
}

bool TreeWatch::drain(const std::function<bool(int watch, std::string_view name)>& ignored)
{
    alignas(inotify_event) char buffer[16384];
    bool changed = false;
    for (;;) {
        const ssize_t length = ::read(m_fd.get(), buffer, sizeof buffer);
        if (length < 0) {
            if (errno == EINTR)
                continue;
            return changed || errno != EAGAIN;
        }
        if (length == 0)
            return true;
        for (ssize_t at = 0; at < length;) {
            inotify_event event;
            std::memcpy(&event, buffer + at, sizeof event);
            const char* name = buffer + at + sizeof event;
            at += static_cast<ssize_t>(sizeof event + event.len);
            if (event.mask & (IN_Q_OVERFLOW | IN_IGNORED | IN_UNMOUNT))
                changed = true;
            else if (!ignored(event.wd, event.len ? std::string_view(name, ::strnlen(name, event.len)) : std::string_view()))
                changed = true;
        }
    }
}

bool TreeWatch::sees_every_change(int folder)
{
    struct statfs about {};
    if (::fstatfs(folder, &about) != 0)
        return false;
    switch (static_cast<unsigned long>(about.f_type)) {
    case EXT4_SUPER_MAGIC: // also ext2 and ext3
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case OVERLAYFS_SUPER_MAGIC:
        return true;
    default:
        return false;
    }
}

} // namespace sys
