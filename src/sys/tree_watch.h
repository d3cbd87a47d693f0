// Changes to a set of folders, as Linux inotify reports them, read without a thread of its own:
// the watch's descriptor never blocks and is drained when its owner asks. A write through a file's
// other name in a folder not watched, or through a shared memory mapping, is not reported: only
// the file's status shows it.
#pragma once

#include "core/result.h"
#include "sys/fd.h"

#include <functional>
#include <string>
#include <string_view>

namespace sys {

class TreeWatch {
public:
    // A watch on no folder yet.
    static Result<TreeWatch> open();

    // Watches the entries of the folder at `path` (made, removed, renamed, written, their status)
    // and the folder itself being removed or moved; reads are not reported, and a link is not
    // followed. Returns the watch's number, the same for a folder watched twice.
    Result<int> add_folder(const std::string& path);

    // Reads every change that arrived since the last call. True when one of them is not passed
    // over by `ignored` (the watch's number and the entry's name), or the kernel lost changes or
    // dropped a watch, or the changes could not be read.
    bool drain(const std::function<bool(int watch, std::string_view name)>& ignored);

    // Whether the file system holding the open folder reports every change to a watch: one on a
    // local disk or in memory. On network and FUSE file systems other machines and programs
    // change files unseen, so a quiet watch there says nothing.
    static bool sees_every_change(int folder);

private:
    explicit TreeWatch(UniqueFd fd)
        : m_fd(std::move(fd))
    {
    }

    UniqueFd m_fd;
};

} // namespace sys
