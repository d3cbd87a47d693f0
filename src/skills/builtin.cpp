// Built-in skills: a copy carries a marker file, so a folder without one is the user's and stays.
#include "skills/builtin.h"

#include "agents/home.h"
#include "core/text.h"
#include "shell/app.h"
#include "sys/file.h"

namespace skills {

void sync_builtin_skills(shell::App& app)
{
    sync_builtin_skills(app.resource_dir(), shell::VERSION);
}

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
    fs::directory_iterator entries(source, error);
    if (error)
        return;
    for (const auto& entry : entries) {
        std::error_code entry_error;
        if (!fs::is_directory(entry.path(), entry_error) || !fs::exists(fs::symlink_status(entry.path() / "SKILL.md", entry_error)))
            continue;
        const fs::path target = target_root / entry.path().filename();
        // A skill of that name that the user made is never touched.
        if (fs::exists(fs::symlink_status(target, entry_error)) && !fs::exists(target / BUILTIN_MARKER, entry_error))
            continue;
        fs::remove_all(target, entry_error);
        if (!copy_dir_recursive(entry.path(), target))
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
    fs::directory_iterator entries(source, error);
    if (error)
        return fail(text::os_error(error));
    for (const auto& entry : entries) {
        std::error_code entry_error;
        const auto type = entry.symlink_status(entry_error).type();
        if (entry_error)
            continue;
        const auto target = destination / entry.path().filename();
        if (type == fs::file_type::directory) {
            TRY_VOID(copy_dir_recursive(entry.path(), target));
            continue;
        }
        // Anything else is copied as a file; a link gives its target's content.
        fs::copy_file(entry.path(), target, fs::copy_options::overwrite_existing, entry_error);
        if (entry_error)
            return fail(text::os_error(entry_error));
    }
    return {};
}

} // namespace skills
