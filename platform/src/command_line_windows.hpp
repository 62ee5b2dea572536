// The one way this layer writes a Windows command line, for the runner and
// for the rerun line alike, so the two always give a tool the same argv.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform::windows {

// Who reads the line besides the Microsoft C runtime's parser.
enum class LineFor {
    // CreateProcessW: the C runtime alone.
    process,
    // cmd.exe first: its metacharacters outside quotes are escaped with a
    // caret, and percent signs go inside quotes (see rerun_line_windows.cpp).
    cmd,
};

// ^ & | < > ( ) % ! and the quote.
bool is_cmd_special(char c) noexcept;

// The program in one pair of quotes, then each argument written so that the
// C runtime (and CommandLineToArgvW) gives it back unchanged: for a process
// an argument that needs quotes is quoted whole; for cmd only its runs of
// blanks and percent signs are. UTF-8 in, UTF-8
// out: every character that matters is ASCII.
std::string command_line(std::string_view program, const std::vector<std::string>& args, LineFor reader);

}  // namespace platform::windows
