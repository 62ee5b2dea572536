// The runner's rules that hold on every OS, tested on every OS.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/child_process.hpp"

namespace {

// Windows drops the dots and spaces at the end of a name, so "tool.bat " is
// tool.bat, which cmd.exe would run.
TEST(BatchFileName, IsJudgedAsWindowsReadsTheName) {
    struct Row {
        const char* program;
        bool batch;
    };
    const Row rows[] = {
        {"tool.bat", true},
        {"tool.cmd", true},
        {"C:\\dir\\TOOL.BAT", true},
        {"tool.Cmd", true},
        {"tool.bat ", true},
        {"tool.cmd.", true},
        {"tool.bat. . ..", true},
        {".bat", true},
        {"tool.exe", false},
        {"tool.exe.", false},
        {"tool.bat.exe", false},
        {"tool.batch", false},
        {"tool_bat", false},
        {"bat", false},
        {"", false},
        {"...", false},
        {"C:\\tool.cmd\\yarv.exe", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string("\"") + row.program + "\"");
        EXPECT_EQ(platform::is_batch_file_name(row.program), row.batch);
    }
}

// A crash ends a run without an exit code of its own: a signal on POSIX, an
// exception status on Windows. Such a run meets no golden exit code.
TEST(CrashStatus, NamesSignalsAndWindowsCrashStatusesOnly) {
    struct Row {
        std::optional<std::int32_t> exit_code;
        std::optional<int> signal;
        std::string expected;
    };
    const auto status = [](std::uint32_t value) { return static_cast<std::int32_t>(value); };
    const Row rows[] = {
        {0, {}, ""},
        {3, {}, ""},
        {255, {}, ""},
        {-1, {}, ""},
        {-2, {}, ""},
        {status(0xFFFF0000u), {}, ""},
        {{}, 11, "killed by signal 11 (SIGSEGV)"},
        {-1073741819, {}, "ended by crash status 0xC0000005 (-1073741819)"},
        {-1073740791, {}, "ended by crash status 0xC0000409 (-1073740791)"},
        {status(0xE06D7363u), {}, "ended by crash status 0xE06D7363 (-529697949)"},
        {status(0xC0000000u), {}, "ended by crash status 0xC0000000 (-1073741824)"},
        {status(0xFFFEFFFFu), {}, "ended by crash status 0xFFFEFFFF (-65537)"},
        {status(0xBFFFFFFFu), {}, ""},
        // The exceptions of the warning range: what DebugBreak() or an int3
        // leaves, and its kin. Their neighbours are no exceptions.
        {status(0x80000000u), {}, ""},
        {status(0x80000001u), {}, "ended by crash status 0x80000001 (-2147483647)"},
        {status(0x80000002u), {}, "ended by crash status 0x80000002 (-2147483646)"},
        {status(0x80000003u), {}, "ended by crash status 0x80000003 (-2147483645)"},
        {status(0x80000004u), {}, "ended by crash status 0x80000004 (-2147483644)"},
        {status(0x80000005u), {}, ""},
        // An unhandled console control exception, Ctrl-C or Ctrl-Break, is a
        // crash; the other debugger codes of the informational range (a
        // debugger's DBG_TERMINATE_PROCESS, its print and rip events) and
        // its start are plain statuses.
        {status(0x40010005u), {}, "ended by crash status 0x40010005 (1073807365)"},
        {status(0x40010008u), {}, "ended by crash status 0x40010008 (1073807368)"},
        {status(0x40000000u), {}, ""},
        {status(0x40010004u), {}, ""},
        {status(0x40010006u), {}, ""},
        {status(0x40010007u), {}, ""},
        {status(0x40010009u), {}, ""},
        {status(0x4001000Au), {}, ""},
        {1, {}, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.expected.empty() ? std::to_string(row.exit_code.value_or(-1)) : row.expected);
        platform::ProcessEnd end;
        end.code = row.exit_code;
        end.signal = row.signal;
        EXPECT_EQ(end.crash_text(), row.expected);
        EXPECT_EQ(end.crashed(), !row.expected.empty());
    }
}

}  // namespace
