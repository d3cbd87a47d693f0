// The screenshot library on disk.
#include "screenshot/library.h"

#include "core/base64.h"
#include "core/text.h"
#include "sys/directory.h"
#include "sys/file.h"

#include <algorithm>

namespace screenshot {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view PNG_SIGNATURE = "\x89PNG\r\n\x1a\n";

std::uint64_t modified_ms(const fs::directory_entry& entry)
{
    std::error_code error;
    const auto modified = entry.last_write_time(error);
    if (error)
        return 0;
    const auto since_epoch = std::chrono::file_clock::to_sys(modified).time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// The library's entries in the folder's order; a missing folder has none.
Result<std::vector<fs::directory_entry>> library_entries(const fs::path& folder)
{
    TRY(listed, sys::list_directory(folder.string(), sys::Missing::Empty));
    std::vector<fs::directory_entry> entries;
    for (const auto& entry : listed) {
        if (!is_library_name(text::lossy_utf8(entry.name)))
            continue;
        std::error_code ignored;
        entries.emplace_back(folder / entry.name, ignored);
    }
    return entries;
}

// True when every component of `ancestor` starts `path`, and `path` has more of them.
bool is_below(const fs::path& ancestor, const fs::path& path)
{
    auto a = ancestor.begin();
    auto p = path.begin();
    for (; a != ancestor.end(); ++a, ++p)
        if (p == path.end() || *a != *p)
            return false;
    return p != path.end();
}

} // namespace

Result<fs::path> library_folder(const Result<fs::path>& data_dir)
{
    TRY(data, data_dir);
    return data / "screenshots";
}

std::string path_text(const fs::path& path)
{
    std::string out = text::lossy_utf8(path.string());
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

bool is_library_name(std::string_view name)
{
    return name.ends_with(".png") && !name.starts_with(".");
}

std::string file_name_at(std::chrono::system_clock::time_point when)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
    return "screenshot_" + std::to_string(ms < 0 ? 0 : ms) + ".png";
}

Result<std::vector<ScreenshotInfo>> list_library(const fs::path& folder)
{
    TRY(entries, library_entries(folder));
    std::vector<ScreenshotInfo> list;
    for (const auto& entry : entries) {
        std::error_code error;
        (void)entry.status(error);
        if (error)
            continue;
        list.push_back({ path_text(entry.path()), text::lossy_utf8(entry.path().filename().string()), modified_ms(entry) });
    }
    std::stable_sort(list.begin(), list.end(),
        [](const ScreenshotInfo& a, const ScreenshotInfo& b) { return a.created_at > b.created_at; });
    if (list.size() > LIST_LIMIT)
        list.resize(LIST_LIMIT);
    return list;
}

Result<std::uint64_t> library_size(const fs::path& folder)
{
    TRY(entries, library_entries(folder));
    std::uint64_t total = 0;
    for (const auto& entry : entries) {
        std::error_code error;
        const auto size = entry.file_size(error);
        if (!error)
            total += size;
    }
    return total;
}

Result<fs::path> resolve_in_library(const fs::path& folder, const std::string& path)
{
    std::error_code error;
    const fs::path library = fs::canonical(folder, error);
    if (error)
        return fail(std::string(OUTSIDE_LIBRARY));
    const fs::path target = fs::canonical(fs::path(path), error);
    if (error)
        return fail(text::os_error(error));
    // Components, not text: "screenshots-old/a.png" shares the prefix "screenshots".
    if (!is_below(library, target) || !fs::is_regular_file(target, error))
        return fail(std::string(OUTSIDE_LIBRARY));
    return target;
}

Result<std::string> decode_png_data_url(std::string_view data_url)
{
    if (data_url.size() <= PNG_DATA_URL_PREFIX.size() - 1 || !data_url.starts_with(PNG_DATA_URL_PREFIX))
        return fail(std::string(INVALID_DATA_URL));
    auto bytes = base64::decode(data_url.substr(PNG_DATA_URL_PREFIX.size()));
    if (bytes && !bytes->starts_with(PNG_SIGNATURE))
        return fail(std::string(INVALID_DATA_URL));
    return bytes;
}

std::string data_url(std::string_view media_type, std::string_view bytes)
{
    return "data:" + std::string(media_type) + ";base64," + base64::encode(bytes);
}

std::string_view media_type_for(const fs::path& path)
{
    const std::string extension = path.extension().string();
    if (extension == ".bmp")
        return "image/bmp";
    if (extension == ".webp")
        return "image/webp";
    return "image/png";
}

Result<std::string> read_data_url(const fs::path& folder, const std::string& path)
{
    TRY(target, resolve_in_library(folder, path));
    TRY(bytes, sys::read_file(target));
    return data_url("image/png", bytes);
}

Result<void> delete_entry(const fs::path& folder, const std::string& path)
{
    TRY(target, resolve_in_library(folder, path));
    std::error_code error;
    if (!fs::remove(target, error))
        return fail(text::os_error(error ? error : std::make_error_code(std::errc::no_such_file_or_directory)));
    return {};
}

Result<void> save_annotated(const fs::path& folder, const std::string& path, std::string_view data_url)
{
    TRY(target, resolve_in_library(folder, path));
    TRY(bytes, decode_png_data_url(data_url));
    return sys::replace_file(target, bytes, sys::PRIVATE_FILE_MODE);
}

Result<fs::path> write_new(const fs::path& folder, std::string_view bytes)
{
    TRY_VOID(sys::create_private_directories(folder));
    const fs::path path = folder / file_name_at(std::chrono::system_clock::now());
    TRY_VOID(sys::replace_file(path, bytes, sys::PRIVATE_FILE_MODE));
    return path;
}

} // namespace screenshot
