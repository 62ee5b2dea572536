#include "build_paths.hpp"

#include "bless.hpp"

#ifndef GOLDEN_LIVE_PROJECT_ROOT
#error "GOLDEN_LIVE_PROJECT_ROOT must name the project's root directory"
#endif
#ifndef GOLDEN_LIVE_DEFAULT_TOOL
#error "GOLDEN_LIVE_DEFAULT_TOOL must name the yarv built by this project"
#endif

namespace golden_live {

std::string_view project_root() { return GOLDEN_LIVE_PROJECT_ROOT; }
std::string_view default_tool() { return GOLDEN_LIVE_DEFAULT_TOOL; }

// The self-tests' build links pause points of its own instead.
#ifndef GOLDEN_LIVE_BLESS_PAUSES
void at_bless_step(std::string_view, const std::filesystem::path&) noexcept {}
#endif

}  // namespace golden_live
