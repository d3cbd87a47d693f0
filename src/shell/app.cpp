// The parts of the application handle that every shell shares.
#include "shell/app.h"

#include "plugins/process.h"
#include "shell/runtime.h"

#include <cstdlib>

namespace shell {

App::App()
    : m_runtime(std::make_unique<Runtime>())
{
}

App::~App()
{
    // State objects may hold Asio objects bound to the run time's io_context: they go after
    // its threads have stopped and before the io_context itself.
    m_runtime->stop();
    m_states.clear();
}

Result<void> App::open_folder(const std::filesystem::path& folder)
{
    return plugins::open_folder(folder);
}

Result<std::filesystem::path> default_app_data_dir()
{
    const char* data_home = std::getenv("XDG_DATA_HOME");
    if (data_home && *data_home == '/')
        return std::filesystem::path(data_home) / IDENTIFIER;
    const char* home = std::getenv("HOME");
    if (!home || !*home)
        return fail("Could not determine the application data directory: HOME is not set");
    return std::filesystem::path(home) / ".local" / "share" / IDENTIFIER;
}

} // namespace shell
