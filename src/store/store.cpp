// The key-value store and app-data files. Every write replaces the whole file through a
// temporary file and a rename, so a reader never sees half a value.
#include "store/store.h"

#include "core/text.h"
#include "sys/directory.h"
#include "sys/file.h"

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

Result<std::filesystem::path> store_file_path(const std::filesystem::path& data_dir, std::string_view key)
{
    if (!is_valid_key(key))
        return fail(std::string(INVALID_KEY));
    const auto folder = data_dir / "store";
    TRY_VOID(sys::create_private_directories(folder));
    return folder / (std::string(key) + ".json");
}

Result<void> save_store(const std::filesystem::path& data_dir, std::string_view key, std::string_view value)
{
    TRY(path, store_file_path(data_dir, key));
    return sys::replace_file(path, value, sys::PRIVATE_FILE_MODE);
}

Result<void> delete_store(const std::filesystem::path& data_dir, std::string_view key)
{
    TRY(path, store_file_path(data_dir, key));
    return sys::remove_file_if_exists(path);
}

Result<std::optional<std::string>> load_store(const std::filesystem::path& data_dir, std::string_view key)
{
    if (!is_valid_key(key))
        return fail(std::string(INVALID_KEY));
    TRY(data, sys::read_file_if_exists(data_dir / "store" / (std::string(key) + ".json")));
    if (data && !text::is_valid_utf8(*data))
        return fail(std::string(INVALID_UTF8));
    return data;
}

Result<std::vector<Entry>> list_store_folder(const std::filesystem::path& folder)
{
    std::vector<Entry> entries;
    TRY(reader, sys::DirectoryReader::open(folder.string(), sys::Missing::Empty));
    while (auto entry = reader.next()) {
        const std::string_view name = entry->name;
        const auto dot = name.rfind('.');
        // The extension is what follows the last dot, so "a.b.json" lists as "a.b" and
        // ".json" alone (no stem) is not a store file.
        if (dot == std::string_view::npos || dot == 0 || name.substr(dot + 1) != "json")
            continue;
        if (!text::is_valid_utf8(name))
            continue;
        auto data = sys::read_file(folder / entry->name);
        if (!data || !text::is_valid_utf8(*data))
            continue;
        entries.emplace_back(std::string(name.substr(0, dot)), std::move(*data));
    }
    return entries;
}

Result<std::vector<Entry>> load_all_store(const std::filesystem::path& data_dir)
{
    return list_store_folder(data_dir / "store");
}

Result<std::optional<std::string>> load_app_data(const std::filesystem::path& data_dir, std::string_view key)
{
    if (!is_valid_key(key))
        return fail(std::string(INVALID_KEY));
    TRY(data, sys::read_file_if_exists(data_dir / (std::string(key) + ".dat")));
    if (data && !text::is_valid_utf8(*data))
        return fail(std::string(INVALID_UTF8));
    return data;
}

Result<void> save_app_data(const std::filesystem::path& data_dir, std::string_view key, std::string_view value)
{
    if (!is_valid_key(key))
        return fail(std::string(INVALID_KEY));
    TRY_VOID(sys::create_private_directories(data_dir));
    return sys::replace_file(data_dir / (std::string(key) + ".dat"), value, sys::PRIVATE_FILE_MODE);
}

} // namespace store
