#include "build_paths.hpp"

#include "bless.hpp"

#ifndef GOLDEN_LIVE_GOLDEN_DIR
#error "GOLDEN_LIVE_GOLDEN_DIR must name the folder of golden files"
#endif
#ifndef GOLDEN_LIVE_DEFAULT_TOOL
#error "GOLDEN_LIVE_DEFAULT_TOOL must name the yarv built by this project"
#endif

namespace golden_live {

std::string_view configured_golden_dir() { return GOLDEN_LIVE_GOLDEN_DIR; }
std::string_view default_tool() { return GOLDEN_LIVE_DEFAULT_TOOL; }

// The self-tests' build links pause points of its own instead.
#ifndef GOLDEN_LIVE_BLESS_PAUSES
void at_bless_step(std::string_view, const std::filesystem::path&) noexcept {}
#endif

}  // namespace golden_live
