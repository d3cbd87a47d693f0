// Folder listings, whole-file reads and writes, and the file search, over opendir/readdir so an
// entry's own type comes from the listing without following links.
#include "files/files.h"

#include "core/text.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unicode/ucasemap.h>
#include <unistd.h>

namespace files {

namespace {

constexpr std::array<std::string_view, 13> IGNORED_NAMES = {
    "target", ".turbo", ".next", ".venv", "node_modules", "out", "__pycache__",
    ".git", "dist", "venv", ".cache", ".DS_Store", "Thumbs.db",
};

enum class Kind { Directory, Other };

struct DirCloser {
    void operator()(DIR* directory) const { ::closedir(directory); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
};

// The entry's own type, from the listing when it knows it; nullopt when it cannot be read.
std::optional<Kind> entry_kind(DIR* directory, const dirent& entry)
{
    if (entry.d_type != DT_UNKNOWN)
        return entry.d_type == DT_DIR ? Kind::Directory : Kind::Other;
    struct stat info {};
    if (::fstatat(::dirfd(directory), entry.d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    return S_ISDIR(info.st_mode) ? Kind::Directory : Kind::Other;
}

// Calls `visit(name, kind)` for every readable entry that is not ignored, in listing order.
template <class Visit>
Result<void> list_folder(const std::string& path, Visit&& visit)
{
    DirHandle directory(::opendir(path.c_str()));
    if (!directory)
        return fail(text::os_error(errno));
    while (const dirent* entry = ::readdir(directory.get())) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == ".." || is_ignored_name(name))
            continue;
        const auto kind = entry_kind(directory.get(), *entry);
        if (!kind)
            continue;
        if (!visit(name, *kind))
            break;
    }
    return {};
}

std::string join(std::string_view folder, std::string_view name)
{
    std::string path(folder);
    if (!path.empty() && path.back() != '/')
        path += '/';
    path += name;
    return path;
}

// What the page sees of a path: UTF-8 with "/" separators.
std::string display_path(std::string_view bytes)
{
    std::string path = text::lossy_utf8(bytes);
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

bool is_ascii(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool contains(std::string_view haystack, std::string_view needle)
{
    return ::memmem(haystack.data(), haystack.size(), needle.data(), needle.size()) != nullptr;
}

struct CaseMapCloser {
    void operator()(UCaseMap* map) const { ucasemap_close(map); }
};

// The root locale gives the language-neutral mapping, final sigma included.
UCaseMap* case_map()
{
    thread_local std::unique_ptr<UCaseMap, CaseMapCloser> map = [] {
        UErrorCode status = U_ZERO_ERROR;
        return std::unique_ptr<UCaseMap, CaseMapCloser>(ucasemap_open("", 0, &status));
    }();
    return map.get();
}

std::string lower_unicode(const std::string& text)
{
    UCaseMap* map = case_map();
    if (!map)
        return text;
    std::string lowered(text.size() + text.size() / 2 + 4, '\0');
    for (;;) {
        UErrorCode status = U_ZERO_ERROR;
        const int32_t length = ucasemap_utf8ToLower(map, lowered.data(), static_cast<int32_t>(lowered.size()),
            text.data(), static_cast<int32_t>(text.size()), &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            lowered.assign(static_cast<std::size_t>(length), '\0');
            continue;
        }
        if (U_FAILURE(status))
            return text;
        lowered.resize(static_cast<std::size_t>(length));
        return lowered;
    }
}

bool is_regular(const struct stat& info)
{
    return S_ISREG(info.st_mode);
}

// Refuses folders, pipes, sockets and devices before anything opens them.
Result<void> check_regular(const struct stat& info)
{
    if (S_ISDIR(info.st_mode))
        return fail(text::os_error(EISDIR));
    if (!is_regular(info))
        return fail(std::string(NOT_REGULAR_FILE));
    return {};
}

Result<void> check_open_regular(int fd)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return fail(text::os_error(errno));
    return check_regular(info);
}

Result<void> check_absolute(const std::filesystem::path& path)
{
    if (!path.is_absolute())
        return fail("Path must be absolute: " + text::lossy_utf8(path.string()));
    return {};
}

std::string too_large(std::string_view size)
{
    return "File is too large to open (" + std::string(size) + " bytes; the editor opens files up to "
        + std::to_string(MAX_READ_BYTES / (1024 * 1024)) + " MiB)";
}

} // namespace

void to_json(Json& json, const FsEntry& entry)
{
    json = Json::object();
    json["name"] = entry.name;
    json["path"] = entry.path;
    json["is_dir"] = entry.is_dir;
}

void to_json(Json& json, const FileMatch& match)
{
    json = Json::object();
    json["name"] = match.name;
    json["path"] = match.path;
    json["rel"] = match.rel;
}

bool is_ignored_name(std::string_view name)
{
    return std::find(IGNORED_NAMES.begin(), IGNORED_NAMES.end(), name) != IGNORED_NAMES.end();
}

std::string lower_case(std::string_view text)
{
    if (is_ascii(text))
        return text::lower_ascii(text);
    return lower_unicode(text::lossy_utf8(text));
}

std::string norm_path(std::string_view path)
{
    std::string normal(path);
    std::replace(normal.begin(), normal.end(), '\\', '/');
    while (!normal.empty() && normal.back() == '/')
        normal.pop_back();
    return lower_case(normal);
}

Result<std::vector<FsEntry>> read_dir(const std::filesystem::path& path)
{
    struct Keyed {
        FsEntry entry;
        std::string key;
    };
    TRY_VOID(check_absolute(path));
    std::vector<Keyed> listed;
    const std::string folder = path.string();
    TRY_VOID(list_folder(folder, [&](std::string_view name, Kind kind) {
        FsEntry entry { text::lossy_utf8(name), display_path(join(folder, name)), kind == Kind::Directory };
        std::string key = lower_case(entry.name);
        listed.push_back({ std::move(entry), std::move(key) });
        return true;
    }));
    // Byte order of UTF-8 is code point order, and a prefix sorts first.
    std::stable_sort(listed.begin(), listed.end(), [](const Keyed& a, const Keyed& b) {
        if (a.entry.is_dir != b.entry.is_dir)
            return a.entry.is_dir;
        return a.key < b.key;
    });
    std::vector<FsEntry> entries;
    entries.reserve(listed.size());
    for (auto& item : listed)
        entries.push_back(std::move(item.entry));
    return entries;
}

Result<std::string> read_file(const std::filesystem::path& path)
{
    TRY_VOID(check_absolute(path));
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return fail(text::os_error(errno));
    TRY_VOID(check_regular(info));
    // O_NONBLOCK: should a pipe take the file's place after the check, opening it cannot hang.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return fail(text::os_error(errno));
    FdCloser closer { fd };
    TRY_VOID(check_open_regular(fd));
    if (::fstat(fd, &info) != 0)
        return fail(text::os_error(errno));
    const auto size = static_cast<std::uint64_t>(std::max<off_t>(info.st_size, 0));
    if (size > MAX_READ_BYTES)
        return fail(too_large(std::to_string(size)));
    std::string data;
    data.reserve(static_cast<std::size_t>(size));
    // Pseudo-files report no size, or the wrong one, and may go on for ever: reading stops past
    // the limit. Whole buffers are asked for, as some take reads of whole records only.
    char buffer[65536];
    while (data.size() <= MAX_READ_BYTES) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0)
            data.append(buffer, static_cast<std::size_t>(n));
        else if (n == 0)
            break;
        else if (errno != EINTR)
            return fail(text::os_error(errno));
    }
    if (data.size() > MAX_READ_BYTES)
        return fail(too_large("more than " + std::to_string(MAX_READ_BYTES)));
    if (!text::is_valid_utf8(data))
        return fail(std::string(INVALID_UTF8));
    return data;
}

Result<void> write_file(const std::filesystem::path& path, std::string_view content)
{
    TRY_VOID(check_absolute(path));
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0)
        TRY_VOID(check_regular(info));
    else if (errno != ENOENT)
        return fail(text::os_error(errno));
    // In place, so the file keeps its permissions, owner, hard links and symbolic links.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0)
        return fail(text::os_error(errno));
    FdCloser closer { fd };
    TRY_VOID(check_open_regular(fd));
    // Overwrite first and cut the tail after: rewriting existing blocks needs no free space, so a
    // full disk leaves the old text rather than an emptied file.
    off_t offset = 0;
    while (!content.empty()) {
        const ssize_t n = ::pwrite(fd, content.data(), content.size(), offset);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(text::os_error(errno));
        }
        content.remove_prefix(static_cast<std::size_t>(n));
        offset += n;
    }
    if (::ftruncate(fd, offset) != 0)
        return fail(text::os_error(errno));
    return {};
}

Result<std::vector<FileMatch>> search_files(
    const std::filesystem::path& root, std::string_view query, std::optional<std::uint64_t> limit)
{
    TRY_VOID(check_absolute(root));
    const std::string needle = lower_case(text::trim(query));
    const std::uint64_t max_hits = limit.value_or(DEFAULT_SEARCH_LIMIT);
    if (needle.empty() || max_hits == 0)
        return std::vector<FileMatch>();

    struct Folder {
        std::string path;       // bytes as on disk, for opendir
        std::string rel;        // display form, "" for the root
        std::string rel_lower;  // lower-cased display form
    };
    struct Hit {
        FileMatch match;
        std::string key;
    };
    std::vector<Folder> stack;
    stack.push_back({ root.string(), {}, {} });
    std::vector<Hit> hits;
    std::string candidate;
    while (!stack.empty() && hits.size() < max_hits) {
        const Folder folder = std::move(stack.back());
        stack.pop_back();
        const auto listed = list_folder(folder.path, [&](std::string_view raw_name, Kind kind) {
            const std::string name = text::lossy_utf8(raw_name);
            std::string lower_name = lower_case(name);
            std::replace(lower_name.begin(), lower_name.end(), '\\', '/');
            candidate = folder.rel_lower;
            if (!candidate.empty())
                candidate += '/';
            candidate += lower_name;
            if (kind == Kind::Directory) {
                stack.push_back({ join(folder.path, raw_name), display_path(join(folder.rel, name)), candidate });
                return true;
            }
            // The name is the tail of the relative path, unless a backslash in it became "/" there.
            const bool name_differs = name.find('\\') != std::string::npos;
            if (contains(candidate, needle) || (name_differs && contains(lower_case(name), needle))) {
                FileMatch match { name, display_path(join(folder.path, raw_name)), display_path(join(folder.rel, name)) };
                hits.push_back({ std::move(match), candidate });
            }
            return hits.size() < max_hits;
        });
        (void)listed; // Folders that cannot be opened are skipped, the root included.
    }
    std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.key < b.key; });
    std::vector<FileMatch> matches;
    matches.reserve(hits.size());
    for (auto& hit : hits)
        matches.push_back(std::move(hit.match));
    return matches;
}

} // namespace files
