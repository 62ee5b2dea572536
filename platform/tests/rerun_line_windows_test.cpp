// The rerun line, given to cmd.exe, must do what run() did: same directory,
// environment, program and argv, and empty stdin, whatever the words hold.
#include "platform/rerun_line.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using platform::Command;

const std::string kChild = PLATFORM_TEST_CHILD;

std::wstring wide(const std::string& text) {
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

// cmd.exe takes the text after /c as it stands, not by the C runtime's
// rules, so it is started here by hand: "/s /c "<line>"" hands it the line
// between the outer quotes unchanged. Returns what the line wrote on stdout.
std::string run_in_cmd(const std::string& line, const fs::path& output) {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const HANDLE file = ::CreateFileW(output.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inheritable, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(file, INVALID_HANDLE_VALUE);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = file;
    startup.hStdError = file;
    std::wstring command_line = L"cmd.exe /d /s /c \"" + wide(line) + L"\"";
    PROCESS_INFORMATION info{};
    const BOOL started = ::CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                          &startup, &info);
    ::CloseHandle(file);
    EXPECT_TRUE(started) << ::GetLastError();
    if (!started) return {};
    ::WaitForSingleObject(info.hProcess, INFINITE);
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
    return platform::read_file(output);
}

std::vector<std::string> sorted_entries(std::string_view text) {
    std::vector<std::string> entries;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = std::min(text.find('\0', start), text.size());
        const std::string_view entry = text.substr(start, end - start);
        // cmd.exe adds "=C:=C:\dir" for the drive it changed to, and a
        // PROMPT where none was set.
        if (!entry.starts_with("=") && !entry.starts_with("PROMPT=")) entries.emplace_back(entry);
        start = end + 1;
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

TEST(RerunLineWindows, ReplaysTheRunInCmd) {
    const platform::TempDir dir = platform::TempDir::create("rerun_line-");
    const fs::path odd_dir = dir.path() / fs::path(L"it's a (dir) & 100% ^x! \u00FC");
    fs::create_directory(odd_dir);
    const fs::path output = dir.path() / "replayed.out";

    // The program too lives under a name cmd would mangle if it could.
    const fs::path program = odd_dir / fs::path(L"tool ü (1).exe");
    fs::copy_file(fs::path(kChild), program);
    Command command;
    command.program = platform::path_text(program);
    command.env_overrides = {{"HOME", platform::path_text(odd_dir)},
                             // Not %NAME% with a NAME that is set: Wine's cmd would
                             // expand it (see rerun_line_windows.cpp).
                             {"GOLDEN_ODD", "50% of \"x\" & y ^ z <a>|b (c) !d! 100%"},
                             {"QIV_HOME", "C:\\q \\\"q\\"}};
    command.env_removals = {"temp"};
    const std::vector<std::vector<std::string>> arg_sets = {
        {"args", "live", "", "a b", "it's", "\"quoted\"", "a\\\"b", "ends\\", "dir with blank\\", "\\\\\"",
         "%PATH%", "%", "100%", "%%", "% %", "a%b%c", "%\\", "\\%", "^", "&echo hacked", "|", "<in", ">out", "(x)", "!x!", "tab\there",
         "Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x98\x80"},
        {"env"},
        {"cwd"},
        {"stdin"},
    };
    for (const auto& args : arg_sets) {
        for (const bool own_dir : {true, false}) {
            SCOPED_TRACE(args[0] + (own_dir ? " in its own directory" : " in the default one"));
            command.args = args;
            command.working_dir = own_dir ? std::optional<fs::path>(odd_dir) : std::nullopt;
            const std::string line = platform::rerun_line(command, fs::current_path());
            const platform::Output direct = platform::run(command);
            ASSERT_EQ(direct.end.exit_code(), 0) << direct.stderr_bytes;
            const std::string replayed = run_in_cmd(line, output);
            if (args[0] == "env") {
                // Only the differences: the whole environment is too long to read.
                const auto got = sorted_entries(replayed);
                const auto want = sorted_entries(direct.stdout_bytes);
                std::vector<std::string> only_replayed;
                std::vector<std::string> only_direct;
                std::set_difference(got.begin(), got.end(), want.begin(), want.end(), std::back_inserter(only_replayed));
                std::set_difference(want.begin(), want.end(), got.begin(), got.end(), std::back_inserter(only_direct));
                EXPECT_EQ(only_replayed, std::vector<std::string>{}) << line;
                EXPECT_EQ(only_direct, std::vector<std::string>{}) << line;
            } else {
                EXPECT_EQ(replayed, direct.stdout_bytes.view()) << line;
            }
        }
    }
}

}  // namespace
