// Paths fixed when a program is built, and the pause points of a blessing
// (bless.hpp), which only the self-tests' build fills. The suite's sources are compiled
// once for every program; each program links its own build_paths.cpp,
// compiled with the values it needs.
#pragma once

#include <string_view>

namespace golden_live {

// The folder of golden files the suite reads and blesses
// (GOLDEN_LIVE_GOLDEN_DIR when the build is configured).
std::string_view configured_golden_dir();
// The yarv of this build, run unless YARV_BINARY names another.
std::string_view default_tool();

}  // namespace golden_live
