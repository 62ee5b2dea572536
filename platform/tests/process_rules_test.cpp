// The runner's rules that hold on every OS, tested on every OS.
#include <gtest/gtest.h>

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

}  // namespace
