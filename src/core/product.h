// The product's names and version, compiled in.
#pragma once

#include <string_view>

namespace product {

inline constexpr std::string_view IDENTIFIER = "com.tq.brambleyard-desktop";
inline constexpr std::string_view NAME = "BrambleYard";
// The updater compares against it and the page shows it.
inline constexpr std::string_view VERSION = "1.0.1";

} // namespace product
