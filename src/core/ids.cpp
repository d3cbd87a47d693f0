// The identifiers' process-wide counter.
#include "core/ids.h"

#include "core/text.h"

#include <atomic>
#include <chrono>
#include <cstdint>

namespace ids {

namespace {

std::atomic<std::uint64_t> ID_COUNTER { 0 };

} // namespace

std::string unique_id(std::string_view prefix)
{
    using namespace std::chrono;
    const auto since_epoch = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    const std::uint64_t millis = since_epoch > 0 ? static_cast<std::uint64_t>(since_epoch) : 0;
    const std::uint64_t count = ID_COUNTER.fetch_add(1);
    return std::string(prefix) + "-" + text::hex_number(millis) + "-" + text::hex_number(count);
}

} // namespace ids
