// Log-mel features of 16 kHz audio, as the Parakeet encoder reads them.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace stt {

inline constexpr std::size_t MEL_BINS = 128;

struct LogMel {
    // [MEL_BINS][frames], each bin normalised to mean 0 and deviation 1 over time.
    std::vector<float> values;
    std::size_t frames = 0;
};

LogMel log_mel(std::span<const float> samples);

} // namespace stt
