// ScreenshotState: the temporary screenshot file, if one is waiting.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>

namespace screenshot {

struct ScreenshotState {
    std::mutex mutex; // guards temporary
    std::optional<std::filesystem::path> temporary;
};

} // namespace screenshot
