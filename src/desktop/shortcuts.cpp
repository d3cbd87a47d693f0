// Global keyboard shortcuts on X11: a grab on the root window per shortcut; presses and releases
// go to the channel the page gave when it registered the shortcut.
#include "desktop/desktop_app.h"

namespace desktop {

Result<Json> DesktopApp::run_shortcut_operation(const std::string& operation, const Json&, const dispatch::ChannelOpener&)
{
    return fail("shell:global_shortcut." + operation + " is not available in this shell");
}

} // namespace desktop
