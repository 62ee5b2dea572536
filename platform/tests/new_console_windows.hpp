// A program started in a console of its own: a console control event needs
// a console, and a test under CTest has none.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/temp_dir.hpp"

namespace platform_test {

// Starts `line` (the quoted `program` first) in a new console, its standard
// output and error going to `output`, the one handle it inherits; its
// process and thread handles, or why not in `error`. An empty `environment`
// leaves it ours; a given one is a UTF-16 block.
inline PROCESS_INFORMATION start_in_new_console(const std::filesystem::path& program, std::wstring line,
                                                const std::filesystem::path& output, std::wstring environment,
                                                std::string& error) {
    const auto failed = [&error](const char* step) {
        const DWORD code = ::GetLastError();
        error = std::string(step) + ": error " + std::to_string(code);
        return PROCESS_INFORMATION{};
    };
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const HANDLE file = ::CreateFileW(output.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inheritable, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return failed("cannot create the output file");
    // The program's copy is all that holds the file once it has started.
    struct Closer {
        HANDLE handle;
        ~Closer() { ::CloseHandle(handle); }
    } const file_closer{file};
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<char> storage(size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &size)) return failed("cannot make an attribute list");
    struct Deleter {
        LPPROC_THREAD_ATTRIBUTE_LIST list;
        ~Deleter() { ::DeleteProcThreadAttributeList(list); }
    } const attributes_deleter{attributes};
    HANDLE inherited = file;
    if (!::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, &inherited, sizeof inherited,
                                     nullptr, nullptr)) {
        return failed("cannot list the handle to inherit");
    }
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdOutput = file;
    startup.StartupInfo.hStdError = file;
    startup.lpAttributeList = attributes;
    const DWORD flags = CREATE_NEW_CONSOLE | EXTENDED_STARTUPINFO_PRESENT |
                        (environment.empty() ? 0u : static_cast<DWORD>(CREATE_UNICODE_ENVIRONMENT));
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, flags,
                          environment.empty() ? nullptr : environment.data(), nullptr, &startup.StartupInfo, &info)) {
        return failed("cannot start the program");
    }
    return info;
}

struct ConsoleRun {
    std::string start_error;  // empty once the program started
    bool hung = false;        // ended at the bound
    unsigned long exit_code = 0;
};

// start_in_new_console, then its end awaited; `bound` only stops a hang.
inline ConsoleRun run_in_new_console(const std::filesystem::path& program, std::wstring line,
                                     const std::filesystem::path& output, std::chrono::milliseconds bound,
                                     std::wstring environment = {}) {
    ConsoleRun run;
    const PROCESS_INFORMATION info =
        start_in_new_console(program, std::move(line), output, std::move(environment), run.start_error);
    if (!run.start_error.empty()) return run;
    run.hung = ::WaitForSingleObject(info.hProcess, static_cast<DWORD>(bound.count())) != WAIT_OBJECT_0;
    DWORD code = 0;
    ::GetExitCodeProcess(info.hProcess, &code);
    run.exit_code = code;
    if (run.hung) ::TerminateProcess(info.hProcess, 1);
    ::WaitForSingleObject(info.hProcess, INFINITE);
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
    return run;
}

// Removes `path`, written by a program run in a new console. The console
// host that Wine starts for that console gets the program's handles and
// lives a moment longer: the file is let go of soon, not at once. The last
// error if it never was.
inline std::error_code remove_once_let_go(const std::filesystem::path& path) {
    std::error_code removal = platform::remove_tree(path);
    for (int i = 0; i < 100 && removal; ++i) {
        ::Sleep(100);
        removal = platform::remove_tree(path);
    }
    return removal;
}

}  // namespace platform_test
