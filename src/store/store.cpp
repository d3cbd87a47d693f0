// The key-value store and app-data files. Every write replaces the whole file through a
// temporary file and a rename, so a reader never sees half a value.
#include "store/store.h"

#include "core/text.h"
#include "shell/app.h"
#include "sys/file.h"

#include <cerrno>
#include <dirent.h>
#include <sys/stat.h>

namespace store {

bool is_valid_key(std::string_view key)
{
    if (key.empty())
        return false;
    for (const char c : key) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'
            || c == '_';
        if (!ok)
            return false;
    }
    return true;
}

Result<std::filesystem::path> app_data_dir(shell::App& app)
{
    return app.app_data_dir();
}

Result<std::filesystem::path> store_file_path(shell::App& app, std::string_view key)
{
    if (!is_valid_key(key))
        return fail(std::string(INVALID_KEY));
    TRY(directory, app_data_dir(app));
    const auto folder = directory / "store";
    TRY_VOID(sys::create_directories(folder));
    return folder / (std::string(key) + ".json");
}

Result<void> save_store(shell::App& app, std::string_view key, std::string_view value)
{
    TRY(path, store_file_path(app, key));
    return sys::replace_file(path, value);
}

Result<void> delete_store(shell::App& app, std::string_view key)
{
    TRY(path, store_file_path(app, key));
    return sys::remove_file_if_exists(path);
}

Result<std::vector<Entry>> list_store_folder(const std::filesystem::path& folder)
{
    std::vector<Entry> entries;
    DIR* directory = ::opendir(folder.c_str());
    if (!directory) {
        if (errno == ENOENT)
            return entries;
        return fail(text::os_error(errno));
    }
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(directory);
        if (!entry)
            break;
        const std::string_view name = entry->d_name;
        const auto dot = name.rfind('.');
        // The extension is what follows the last dot, so "a.b.json" lists as "a.b" and
        // ".json" alone (no stem) is not a store file.
        if (dot == std::string_view::npos || dot == 0 || name.substr(dot + 1) != "json")
            continue;
        if (!text::is_valid_utf8(name))
            continue;
        auto data = sys::read_file(folder / std::string(name));
        if (!data || !text::is_valid_utf8(*data))
            continue;
        entries.emplace_back(std::string(name.substr(0, dot)), std::move(*data));
    }
    ::closedir(directory);
    return entries;
}

Result<std::vector<Entry>> load_all_store(shell::App& app)
{
    TRY(directory, app_data_dir(app));
    return list_store_folder(directory / "store");
}

Result<std::optional<std::string>> load_app_data(shell::App& app, std::string_view key)
{
    if (!is_valid_key(key))
        return fail(std::string(INVALID_KEY));
    TRY(directory, app_data_dir(app));
    TRY(data, sys::read_file_if_exists(directory / (std::string(key) + ".dat")));
    if (data && !text::is_valid_utf8(*data))
        return fail("stream did not contain valid UTF-8");
    return data;
}

Result<void> save_app_data(shell::App& app, std::string_view key, std::string_view value)
{
    if (!is_valid_key(key))
        return fail(std::string(INVALID_KEY));
    TRY(directory, app_data_dir(app));
    TRY_VOID(sys::create_directories(directory));
    return sys::replace_file(directory / (std::string(key) + ".dat"), value);
}

} // namespace store
