// Built-in skills: a copy carries a marker file, so a folder without one is the user's and stays.
#include "skills/builtin.h"

#include "agents/home.h"
#include "core/text.h"
#include "sys/directory.h"
#include "sys/file.h"

namespace skills {

void sync_builtin_skills(const std::filesystem::path& resource_dir, std::string_view version)
{
    namespace fs = std::filesystem;
    if (resource_dir.empty())
        return;
    const fs::path source = resource_dir / "builtin-skills";
    const auto home = agents::home_folder();
    if (!home)
        return;
    const fs::path target_root = *home / ".agents" / "skills";
    std::error_code error;
    fs::create_directories(target_root, error);
    if (error)
        return;
    auto entries = sys::list_directory(source.string());
    if (!entries)
        return;
    for (const auto& entry : *entries) {
        std::error_code entry_error;
        const fs::path path = source / entry.name;
        if (!fs::is_directory(path, entry_error) || !fs::exists(fs::symlink_status(path / "SKILL.md", entry_error)))
            continue;
        const fs::path target = target_root / entry.name;
        // A skill of that name that the user made is never touched.
        if (fs::exists(fs::symlink_status(target, entry_error)) && !fs::exists(target / BUILTIN_MARKER, entry_error))
            continue;
        fs::remove_all(target, entry_error);
        if (!copy_dir_recursive(path, target))
            continue;
        (void)sys::replace_file(target / BUILTIN_MARKER, version);
    }
}

Result<void> copy_dir_recursive(const std::filesystem::path& source, const std::filesystem::path& destination)
{
    namespace fs = std::filesystem;
    std::error_code error;
    fs::create_directories(destination, error);
    if (error)
        return fail(text::os_error(error));
    TRY(entries, sys::list_directory(source.string()));
    for (const auto& entry : entries) {
        std::error_code entry_error;
        const auto path = source / entry.name;
        const auto target = destination / entry.name;
        if (entry.kind == sys::EntryKind::Directory) {
            TRY_VOID(copy_dir_recursive(path, target));
            continue;
        }
        // Anything else is copied as a file; a link gives its target's content.
        fs::copy_file(path, target, fs::copy_options::overwrite_existing, entry_error);
        if (entry_error)
            return fail(text::os_error(entry_error));
    }
    return {};
}

} // namespace skills
