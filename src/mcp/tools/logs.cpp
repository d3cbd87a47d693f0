// Launcher output as lines.
#include "mcp/tools/logs.h"

#include "core/text.h"
#include "files/files.h"

#include <algorithm>
#include <array>

namespace mcp::tools {

namespace {

constexpr std::uint64_t DEFAULT_TAIL = 120;
constexpr std::uint64_t MAX_TAIL = 500;
constexpr std::size_t MAX_RECENT_ERRORS = 20;
constexpr std::array<std::string_view, 5> ERROR_WORDS { "error", "fatal", "panic", "exception", "failed" };

} // namespace

LogLines filter_log(std::string_view log, const std::optional<std::string>& query, std::optional<std::uint64_t> tail)
{
    const std::optional<std::string> lowered = query ? std::optional(files::lower_case(*query)) : std::nullopt;
    std::vector<std::string_view> kept;
    for (auto line : text::split_lines(log, text::FinalCr::Kept))
        if (!lowered || files::lower_case(line).find(*lowered) != std::string::npos)
            kept.push_back(line);
    const std::uint64_t count = std::clamp<std::uint64_t>(tail.value_or(DEFAULT_TAIL), 1, MAX_TAIL);
    if (kept.size() > count)
        kept.erase(kept.begin(), kept.end() - static_cast<std::ptrdiff_t>(count));
    LogLines result { {}, kept.size(), lowered };
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i)
            result.text += '\n';
        result.text += kept[i];
    }
    return result;
}

std::vector<std::string> recent_errors(std::string_view log)
{
    const auto lines = text::split_lines(log, text::FinalCr::Kept);
    std::vector<std::string> taken;
    for (auto it = lines.rbegin(); it != lines.rend() && taken.size() < MAX_RECENT_ERRORS; ++it) {
        const std::string lowered = text::lower_ascii(*it);
        if (std::any_of(ERROR_WORDS.begin(), ERROR_WORDS.end(), [&](auto word) { return lowered.find(word) != std::string::npos; }))
            taken.emplace_back(*it);
    }
    std::reverse(taken.begin(), taken.end());
    return taken;
}

} // namespace mcp::tools
