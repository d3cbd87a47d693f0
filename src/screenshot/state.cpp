// The temporary screenshot's end.
#include "screenshot/state.h"

#include "sys/file.h"

namespace screenshot {

std::shared_ptr<const Still> drop_temporary(ScreenshotState& state)
{
    std::optional<std::filesystem::path> temporary;
    std::shared_ptr<const Still> still;
    {
        std::lock_guard lock(state.mutex);
        temporary = std::exchange(state.temporary, std::nullopt);
        still = std::exchange(state.still, nullptr);
    }
    if (temporary)
        (void)sys::remove_file_if_exists(*temporary);
    return still;
}

} // namespace screenshot
