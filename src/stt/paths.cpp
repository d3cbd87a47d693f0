// Path helpers of voice input.
#include "stt/paths.h"

#include "core/text.h"

#include <algorithm>

namespace stt {

bool path_exists(const std::filesystem::path& path)
{
    std::error_code error;
    (void)std::filesystem::status(path, error);
    return !error;
}

std::string path_text(const std::filesystem::path& path)
{
    std::string value = text::lossy_utf8(path.string());
    std::replace(value.begin(), value.end(), '\\', '/');
    return value;
}

} // namespace stt
