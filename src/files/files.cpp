// Folder listings, whole-file reads and writes, and the file search, over the lister of sys/ so
// an entry's own kind comes from the listing without following links.
#include "files/files.h"

#include "core/text.h"
#include "ignore/names.h"
#include "sys/directory.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <unicode/ucasemap.h>

namespace files {

namespace {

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
    const std::string folder = path.string();
    TRY(found, sys::list_directory(folder));
    std::vector<Keyed> listed;
    for (const auto& item : found) {
        if (ignore::is_skipped_in_listing(item.name))
            continue;
        FsEntry entry { text::lossy_utf8(item.name), display_path(sys::join_path(folder, item.name)),
            item.kind == sys::EntryKind::Directory };
        std::string key = lower_case(entry.name);
        listed.push_back({ std::move(entry), std::move(key) });
    }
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
    // Pseudo-files report no size, or the wrong one, and may go on for ever: reading stops past
    // the limit.
    TRY(read, sys::read_regular_file_bounded(path, MAX_READ_BYTES));
    if (read.over_limit)
        return fail(too_large(read.size > MAX_READ_BYTES ? std::to_string(read.size)
                                                          : "more than " + std::to_string(MAX_READ_BYTES)));
    if (!text::is_valid_utf8(read.bytes))
        return fail(std::string(INVALID_UTF8));
    return std::move(read.bytes);
}

Result<void> write_file(const std::filesystem::path& path, std::string_view content)
{
    TRY_VOID(check_absolute(path));
    return sys::overwrite_regular_file(path, content);
}

Result<std::vector<FileMatch>> search_files(
    const std::filesystem::path& root, std::string_view query, std::optional<std::uint64_t> limit)
{
    TRY_VOID(check_absolute(root));
    const std::string needle = lower_case(text::trim(query));
    const std::uint64_t max_hits = limit.value_or(DEFAULT_SEARCH_LIMIT);
    if (needle.empty() || max_hits == 0)
        return std::vector<FileMatch>();

    // What a folder's entries are matched against: its path below the root, as shown and lower-cased.
    struct Folder {
        std::string rel;
        std::string rel_lower;
    };
    struct Hit {
        FileMatch match;
        std::string key;
    };
    std::vector<Hit> hits;
    std::string candidate;
    // Folders that cannot be opened are skipped, the root included.
    sys::walk_directory(root.string(), Folder {}, [&](const std::string& path, const Folder& folder,
                                                      const sys::DirectoryEntry& entry) -> sys::Visit<Folder> {
        const std::string& raw_name = entry.name;
        if (ignore::is_skipped_in_listing(raw_name))
            return {};
        const std::string name = text::lossy_utf8(raw_name);
        std::string lower_name = lower_case(name);
        std::replace(lower_name.begin(), lower_name.end(), '\\', '/');
        candidate = folder.rel_lower;
        if (!candidate.empty())
            candidate += '/';
        candidate += lower_name;
        if (entry.kind == sys::EntryKind::Directory)
            return { .enter = Folder { display_path(sys::join_path(folder.rel, name)), candidate } };
        // The name is the tail of the relative path, unless a backslash in it became "/" there.
        const bool name_differs = name.find('\\') != std::string::npos;
        if (contains(candidate, needle) || (name_differs && contains(lower_case(name), needle))) {
            FileMatch match { name, display_path(sys::join_path(path, raw_name)),
                display_path(sys::join_path(folder.rel, name)) };
            hits.push_back({ std::move(match), candidate });
        }
        return { .stop = hits.size() >= max_hits };
    });
    std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.key < b.key; });
    std::vector<FileMatch> matches;
    matches.reserve(hits.size());
    for (auto& hit : hits)
        matches.push_back(std::move(hit.match));
    return matches;
}

} // namespace files
