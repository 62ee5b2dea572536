// The pause points of golden_live_scratch's blessings: a self-test that
// writes a step's name to <scratch root>/bless-pause finds the suite's pid
// in <scratch root>/bless-paused once the suite has done that step, and the
// suite goes on when the request is removed (or after ten minutes, so that
// a suite whose test died ends by itself). There it can be killed between
// any two steps, deterministically. While <scratch root>/bless-steps
// exists, each step adds "<pid> <step>" to it.

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <thread>

#include "bless.hpp"
#include "build_paths.hpp"

namespace golden_live {

void at_bless_step(std::string_view step, const std::filesystem::path&) noexcept {
    // The scratch suite's golden folder is <scratch root>/tests/golden/live.
    const std::filesystem::path root = std::filesystem::path(configured_golden_dir()).parent_path().parent_path().parent_path();
    std::error_code ignored;
    if (std::filesystem::exists(root / "bless-steps", ignored)) {
        std::ofstream(root / "bless-steps", std::ios::binary | std::ios::app) << ::getpid() << " " << step << "\n";
    }
    const std::filesystem::path request = root / "bless-pause";
    std::ifstream in(request, std::ios::binary);
    const std::string asked((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.is_open() || asked != step) return;
    in.close();
    {
        std::ofstream note(root / "bless-paused.tmp", std::ios::binary | std::ios::trunc);
        note << ::getpid();
    }
    std::filesystem::rename(root / "bless-paused.tmp", root / "bless-paused", ignored);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    while (std::filesystem::exists(request, ignored) && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace golden_live
