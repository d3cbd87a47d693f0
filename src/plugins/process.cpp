// Restarting and the opener. The executable path is read once at start-up, before an update can
// rename a new file over it (the link in /proc then says "(deleted)").
#include "plugins/process.h"

#include "core/text.h"
#include "sys/process.h"


namespace plugins {

namespace {

std::filesystem::path read_executable_path()
{
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : path;
}

const std::filesystem::path g_executable = read_executable_path();

} // namespace

const std::filesystem::path& executable_path()
{
    return g_executable;
}

namespace {

Result<void> open_with_system(const std::string& target, const std::string& what)
{
    sys::SpawnOptions options;
    options.argv = { "xdg-open", target };
    options.environment = sys::environment_with({});
    options.session = sys::Session::NewSession;
    auto pid = sys::spawn(options);
    if (!pid)
        return fail("Could not open the " + what + ": " + pid.error());
    // Reaped by a thread of its own, so no zombie stays behind.
    auto watched = sys::WatchedChild::watch(*pid);
    if (!watched)
        return fail("Could not open the " + what + ": " + watched.error());
    return {};
}

} // namespace

Result<void> open_url(const std::string& url)
{
    return open_with_system(url, "URL");
}

Result<void> open_folder(const std::filesystem::path& folder)
{
    // Absolute, so the opener never reads it as an option.
    std::error_code error;
    const auto absolute = std::filesystem::absolute(folder, error);
    if (error)
        return fail("Could not open the folder: " + text::os_error(error));
    return open_with_system(absolute.string(), "folder");
}

Result<void> reveal_item(const std::string& path)
{
    const std::filesystem::path item(path);
    if (!item.is_absolute())
        return fail("The path to reveal must be absolute");
    std::error_code error;
    if (!std::filesystem::exists(std::filesystem::symlink_status(item, error)))
        return fail("The path to reveal does not exist: " + path);
    // The folder that holds it; an absolute path never reads as an option of the opener.
    return open_with_system(item.lexically_normal().parent_path().string(), "folder");
}

Result<void> relaunch()
{
    if (g_executable.empty())
        return fail("Could not restart: the executable path is unknown");
    return fail("Could not restart: " + sys::replace_this_process(g_executable));
}

} // namespace plugins
