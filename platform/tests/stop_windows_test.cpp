// Ctrl-C while a tool runs. The console control event needs a console, which
// a test under CTest has not, so the probe is started in a new one.
#include "platform/stop.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <system_error>
#include <vector>

#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

TEST(StopWindows, CtrlCEndsTheRunningToolAndTheProgramExitsAsOnPosix) {
    const platform::TempDir dir = platform::TempDir::create("stop_test-");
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
    // The file goes to the probe alone.
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<char> storage(size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    ASSERT_TRUE(::InitializeProcThreadAttributeList(attributes, 1, 0, &size));
    HANDLE inherited = file;
    ASSERT_TRUE(::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, &inherited,
                                            sizeof inherited, nullptr, nullptr));
    STARTUPINFOEXW extended{};
    extended.StartupInfo = startup;
    extended.StartupInfo.cb = sizeof extended;
    extended.lpAttributeList = attributes;
    PROCESS_INFORMATION info{};
    const BOOL started =
        ::CreateProcessW(probe.c_str(), line.data(), nullptr, nullptr, TRUE,
                         CREATE_NEW_CONSOLE | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr, &extended.StartupInfo,
                         &info);
    ::DeleteProcThreadAttributeList(attributes);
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
    // The console host that Wine starts for the probe's console gets the
    // probe's handles and lives a moment longer: the file is let go of soon,
    // not at once.
    std::error_code removal = platform::remove_tree(output);
    for (int i = 0; i < 100 && removal; ++i) {
        ::Sleep(100);
        removal = platform::remove_tree(output);
    }
    EXPECT_EQ(removal, std::error_code()) << "the output file is still held open";
    EXPECT_EQ(code, 130u) << report;
    EXPECT_TRUE(report.starts_with("interrupted: stopped by SIGINT\nrefused: stopped by SIGINT\n")) << report;
    // The tool sleeps a minute and ignores Ctrl-C: only its job's end can
    // have ended the run this soon.
    const long long seconds = std::stoll(report.substr(report.rfind('\n', report.size() - 2) + 1));
    EXPECT_LT(seconds, 30) << report;
}

}  // namespace
