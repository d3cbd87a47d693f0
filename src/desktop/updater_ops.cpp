#include "desktop/desktop_app.h"

namespace desktop {

void DesktopApp::run_updater_operation(const std::string& operation, const Json&, dispatch::ChannelOpener,
    std::function<void(Result<Json>)> send)
{
    send(fail("shell:updater." + operation + " is not available in this shell"));
}

} // namespace desktop
