// What the runner must get right on Windows: the command line as the C
// runtime parses it, the UTF-16 environment block, exit statuses as signed
// 32-bit values, and the job that ends whatever the tool left behind.
#include "platform/child_process.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "runner_test_child.hpp"
#include "platform/environment.hpp"
#include "platform/errors.hpp"
#include "platform/files.hpp"
#include "platform/temp_dir.hpp"

namespace {

using namespace platform_test;

// Whether a process with this id is still alive; a process ended by its job
// is given a moment, as termination completes asynchronously.
bool still_running(std::int64_t pid) {
    const HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr) return false;
    const bool alive = ::WaitForSingleObject(process, 5000) == WAIT_TIMEOUT;
    ::CloseHandle(process);
    return alive;
}

TEST(RunWindows, ArgumentsReachTheChildExactlyAsGiven) {
    // Each row is one argv; the child prints what its C runtime parsed.
    const std::vector<std::vector<std::string>> cases = {
        {"plain", "two words", "", "trailing space ", " "},
        {"x\"y", "\"", "\"\"", "\"quoted\"", "a \"b c\" d"},
        // Backslashes are literal except in a run that ends at a quote.
        {"C:\\dir\\file", "C:\\dir with blank\\", "ends\\", "\\\\server\\share\\", "\\"},
        {"a\\\"b", "a\\\\\"b", "\\\\\"", "a\\\\ b\\\\", "\\\"\\\""},
        {"tab\there", "line\nbreak", "\v", "%PATH%", "^&|<>()!"},
        // Non-ASCII: two-byte, three-byte and outside the BMP (a surrogate
        // pair in UTF-16).
        {"Gr\xC3\xBC\xC3\x9F" "e", "\xE2\x9C\x93 \xE6\x97\xA5\xE6\x9C\xAC", "\xF0\x9F\x98\x80"},
        {},
    };
    for (const auto& args : cases) {
        std::vector<std::string> all = {"args"};
        all.insert(all.end(), args.begin(), args.end());
        const Output out = run(child(all));
        ASSERT_EQ(out.end.exit_code(), 0) << out.stderr_bytes;
        std::vector<std::string> seen = split(out.stdout_bytes, '\0');
        EXPECT_EQ(seen, args);
    }
}

TEST(RunWindows, AProgramPathWithBlanksAndNonAsciiTextRuns) {
    const platform::TempDir dir = platform::TempDir::create("child_process_test-");
    const fs::path folder = dir.path() / fs::path(L"Program Files (x86) ü 😀");
    fs::create_directory(folder);
    const fs::path program = folder / fs::path(L"tööl one.exe");
    fs::copy_file(fs::path(kChild), program);
    Command command;
    command.program = platform::path_text(program);
    command.args = {"args", "a b", ""};
    const Output out = run(command);
    ASSERT_EQ(out.end.exit_code(), 0) << out.stderr_bytes;
    EXPECT_EQ(out.stdout_bytes, std::string("a b\0\0", 5));
}

TEST(RunWindows, EnvironmentOverridesAndRemovalsIgnoreTheCaseOfNames) {
    ASSERT_TRUE(inherits("PATH") && inherits("WINDIR") && inherits("TEMP")) << "the test needs PATH, windir and TEMP set";
    // Spelled otherwise than inherited; a name given twice, in two spellings,
    // takes its last value. The rest is the contract's.
    expect_environment({"spelled otherwise",
                        {{"wInDiR", "C:\\first"},
                         {"golden_twice", "first"},
                         {"WINDIR", "C:\\Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x98\x80"},
                         {"GOLDEN_TWICE", "last"}},
                        {"temp"},
                        {"WINDIR=C:\\Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x98\x80",
                         "GOLDEN_TWICE=last"}});
}

TEST(RunWindows, WorkingDirectoryWithNonAsciiName) {
    const platform::TempDir dir = platform::TempDir::create("child_process_test-");
    const fs::path odd = dir.path() / fs::path(L"d\u00EDr \u00FC \U0001F600");
    fs::create_directory(odd);
    Command command = child({"cwd"});
    command.working_dir = odd;
    const Output out = run(command);
    ASSERT_EQ(out.end.exit_code(), 0) << out.stderr_bytes;
    EXPECT_EQ(out.stdout_bytes.view(), platform::path_text(odd));
}

TEST(RunWindows, ExitStatusesReadAsSigned32BitValues) {
    struct Case {
        const char* status;
        std::int32_t code;
    };
    const Case cases[] = {
        {"0", 0},
        {"1", 1},
        {"255", 255},
        {"0x7FFFFFFF", 2147483647},
        {"0x80000000", -2147483647 - 1},
        // STATUS_ACCESS_VIOLATION, as a crash ends a program.
        {"0xC0000005", -1073741819},
        // A real exit code, not "no exit code".
        {"0xFFFFFFFF", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        const Output out = run(child({"exit", c.status}));
        ASSERT_TRUE(out.end.code.has_value());
        EXPECT_EQ(*out.end.code, c.code);
        EXPECT_FALSE(out.end.signal.has_value());
        EXPECT_FALSE(out.timed_out);
    }
    const Output crashed = run(child({"crash"}));
    EXPECT_EQ(crashed.end.code, std::optional<std::int32_t>(-1073741819));
}

// A grandchild holds the pipes. The limit is long enough for a loaded
// machine to start it under Wine.
TEST(RunWindows, TimeLimitEndsTheToolAndAllItStarted) {
    Command command = child({"leave", "forever"});
    command.time_limit = 6000ms;
    const auto started = std::chrono::steady_clock::now();
    const Output out = run(command);
    EXPECT_LT(std::chrono::steady_clock::now() - started, command.time_limit.value() + 30s);
    EXPECT_TRUE(out.timed_out);
    EXPECT_EQ(out.end.code, std::nullopt);
    EXPECT_EQ(out.end.exit_code(), -1);
    const std::vector<std::string> lines = split(out.stdout_bytes, '\n');
    ASSERT_EQ(lines.size(), 2u) << out.stdout_bytes;
    EXPECT_FALSE(still_running(std::stoll(lines[0]))) << "the grandchild outlived the run";
    EXPECT_EQ(out.stderr_bytes, "err\n");
}

TEST(RunWindows, WhatTheToolLeftRunningIsListedAndEnded) {
    struct Case {
        const char* how;
        bool held_open;
    };
    for (const Case& c : {Case{"holding", true}, Case{"detached", false}}) {
        SCOPED_TRACE(c.how);
        const auto started = std::chrono::steady_clock::now();
        const Output out = run(child({"leave", c.how}));
        // The leftover sleeps for ten minutes: the run must not wait for it.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);
        EXPECT_EQ(out.end.exit_code(), 3);
        EXPECT_FALSE(out.timed_out);
        EXPECT_EQ(out.output_held_open, c.held_open);
        const std::vector<std::string> lines = split(out.stdout_bytes, '\n');
        ASSERT_EQ(lines.size(), 2u) << out.stdout_bytes;
        EXPECT_EQ(lines[1], "out");
        EXPECT_EQ(out.stderr_bytes, "err\n");
        const std::int64_t leftover = std::stoll(lines[0]);
        ASSERT_EQ(out.left_running.size(), 1u);
        EXPECT_EQ(out.left_running[0].pid, leftover);
        // Its command line where the OS tells it, else its program's path.
        const std::string& shown = out.left_running[0].command;
        EXPECT_NE(shown.find(fs::path(kChild).filename().string()), std::string::npos) << shown;
        EXPECT_FALSE(still_running(leftover));
    }
}

TEST(RunWindows, NothingStartedByTheToolEscapesTheJob) {
    const Output out = run(child({"breakaway"}));
    ASSERT_EQ(out.end.exit_code(), 0) << out.stderr_bytes;
    const std::string report = out.stdout_bytes.str();
    if (report.starts_with("escaped ")) {
        const std::int64_t pid = std::stoll(report.substr(8));
        const bool survived = still_running(pid);
        if (const HANDLE p = ::OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid))) {
            ::TerminateProcess(p, 1);
            ::CloseHandle(p);
        }
        FAIL() << "a process broke away from the job" << (survived ? " and outlived the run" : "");
    }
    EXPECT_EQ(report, "kept in the job " + std::to_string(ERROR_ACCESS_DENIED) + "\n");
}

// What Windows refuses to start besides the runs that fail on every OS.
TEST(RunWindows, StartFailuresCarryTheWindowsError) {
    const platform::TempDir dir = platform::TempDir::create("child_process_test-");
    const fs::path text_file = dir.path() / "not-a-program.exe";
    platform::write_file(text_file, "just text\r\n");
    const fs::path batch = dir.path() / "script.cmd";
    platform::write_file(batch, "@echo off\r\necho %1\r\n");
    const fs::path bat = dir.path() / "script.bat";
    platform::write_file(bat, "@echo off\r\necho %1\r\n");
    const char* const batch_refused = ": batch files are not started directly; run cmd.exe /c instead";
    const StartFailure cases[] = {
        {"not a program", program(platform::path_text(text_file)), ERROR_BAD_EXE_FORMAT},
        {"batch file", program(platform::path_text(batch)), ERROR_BAD_EXE_FORMAT, batch_refused},
        // Windows drops the dots and spaces at the end of a name.
        {"batch file and a dot", program(platform::path_text(batch) + "."), ERROR_BAD_EXE_FORMAT, batch_refused},
        {"batch file and a space", program(platform::path_text(bat) + " "), ERROR_BAD_EXE_FORMAT, batch_refused},
        {"batch file and both", program(platform::path_text(bat) + ". ."), ERROR_BAD_EXE_FORMAT, batch_refused},
    };
    for (const StartFailure& c : cases) expect_start_failure(c);
}

TEST(RunWindows, ANameWithoutDirectoryIsFoundOnPath) {
    Command command;
    command.program = "cmd";
    command.args = {"/d", "/c", "exit 7"};
    const Output out = run(command);
    EXPECT_EQ(out.end.exit_code(), 7);
}

}  // namespace
