// Built-in skills: a copy carries a marker file, so a folder without one is the user's and stays.
#include "skills/builtin.h"

#include "core/product.h"
#include "sys/file.h"

#include <cstdlib>

namespace skills {

namespace {

constexpr const char* MARKER = ".brambleyard-builtin";

std::filesystem::path home_folder()
{
    for (const char* name : { "USERPROFILE", "HOME" }) {
        const char* value = std::getenv(name);
        if (value && *value)
            return value;
    }
    return {};
}

} // namespace

void sync_builtin_skills(const std::filesystem::path& resource_dir)
{
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path source = resource_dir / "builtin-skills";
    const fs::path home = home_folder();
    if (home.empty() || resource_dir.empty() || !fs::is_directory(source, error))
        return;
    const fs::path target_root = home / ".agents" / "skills";
    for (const auto& entry : fs::directory_iterator(source, error)) {
        if (!entry.is_directory(error) || !fs::is_regular_file(entry.path() / "SKILL.md", error))
            continue;
        const fs::path target = target_root / entry.path().filename();
        if (fs::exists(target, error) && !fs::exists(target / MARKER, error))
            continue;
        fs::remove_all(target, error);
        fs::create_directories(target_root, error);
        fs::copy(entry.path(), target, fs::copy_options::recursive, error);
        if (error)
            continue;
        (void)sys::replace_file(target / MARKER, product::VERSION);
    }
}

} // namespace skills
