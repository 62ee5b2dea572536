// Ctrl-C while a tool runs. The console control event needs a console, which
// a test under CTest has not, so the probe is started in a new one.
#include "platform/stop.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

TEST(StopWindows, CtrlCEndsTheRunningToolAndTheProgramExitsAsOnPosix) {
    const platform::TempDir dir = platform::TempDir::create();
    const fs::path output = dir.path() / "probe.out";
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const HANDLE file = ::CreateFileW(output.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inheritable, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = file;
    startup.hStdError = file;
    const fs::path probe = fs::path(STOP_PROBE);
    std::wstring line = L"\"" + probe.native() + L"\" \"" + fs::path(PLATFORM_TEST_CHILD).native() + L"\"";
    PROCESS_INFORMATION info{};
    const BOOL started = ::CreateProcessW(probe.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NEW_CONSOLE,
                                          nullptr, nullptr, &startup, &info);
    ::CloseHandle(file);
    ASSERT_TRUE(started) << ::GetLastError();
    const DWORD waited = ::WaitForSingleObject(info.hProcess, 120000);
    DWORD code = 0;
    ::GetExitCodeProcess(info.hProcess, &code);
    if (waited != WAIT_OBJECT_0) ::TerminateProcess(info.hProcess, 1);
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
    ASSERT_EQ(waited, WAIT_OBJECT_0) << "the probe hung";

    const std::string report = platform::read_file(output);
    EXPECT_EQ(code, 130u) << report;
    EXPECT_TRUE(report.starts_with("interrupted: stopped by SIGINT\nrefused: stopped by SIGINT\n")) << report;
    // The tool sleeps a minute and ignores Ctrl-C: only its job's end can
    // have ended the run this soon.
    const long long seconds = std::stoll(report.substr(report.rfind('\n', report.size() - 2) + 1));
    EXPECT_LT(seconds, 30) << report;
}

}  // namespace
