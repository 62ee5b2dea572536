// Ctrl-C while a tool runs. The console control event needs a console, which
// a test under CTest has not, so the probe is started in a new one.
#include "platform/stop.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <system_error>

#include "new_console_windows.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(StopWindows, CtrlCEndsTheRunningToolAndTheProgramExitsAsOnPosix) {
    const platform::TempDir dir = platform::TempDir::create("stop_test-");
    const fs::path output = dir.path() / "probe.out";
    const fs::path probe = fs::path(STOP_PROBE);
    const std::wstring line = L"\"" + probe.native() + L"\" \"" + fs::path(PLATFORM_TEST_CHILD).native() + L"\"";
    const platform_test::ConsoleRun run = platform_test::run_in_new_console(probe, line, output, 120s);
    ASSERT_EQ(run.start_error, "");
    ASSERT_FALSE(run.hung) << "the probe hung";

    const std::string report = platform::read_file(output);
    EXPECT_EQ(platform_test::remove_once_let_go(output), std::error_code()) << "the output file is still held open";
    EXPECT_EQ(run.exit_code, 130u) << report;
    EXPECT_TRUE(report.starts_with("interrupted: stopped by SIGINT\nrefused: stopped by SIGINT\n")) << report;
    // The tool sleeps a minute and ignores Ctrl-C: only its job's end can
    // have ended the run this soon.
    const long long seconds = std::stoll(report.substr(report.rfind('\n', report.size() - 2) + 1));
    EXPECT_LT(seconds, 30) << report;
}

}  // namespace
