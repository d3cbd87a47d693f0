#include "desktop/desktop_app.h"

namespace desktop {

void DesktopApp::set_file_drop_target(View&)
{
}

} // namespace desktop
