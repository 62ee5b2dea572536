// Paths fixed when a program is built, and the pause points of a blessing
// (bless.hpp), which only the self-tests' build fills. The suite's sources are compiled
// once for every program; each program links its own build_paths.cpp,
// compiled with the values it needs.
#pragma once

#include <string_view>

namespace golden_live {

// The project root whose tests/golden/live the suite reads.
std::string_view project_root();
// The yarv of this build, run unless YARV_BINARY names another.
std::string_view default_tool();

}  // namespace golden_live
