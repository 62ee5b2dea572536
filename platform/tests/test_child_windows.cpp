// The runner tests' child on Windows: the modes of the POSIX child that make
// sense here, in the same output forms, and the ones that show what is
// particular to Windows (the argument parser, exit statuses, the job).
// Built with -municode: wmain's argv is the C runtime's parse of the UTF-16
// command line, which is what the quoting in the runner must satisfy.
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <string_view>
#include <vector>

#include "emit_pattern.hpp"

namespace {

HANDLE out_handle() { return ::GetStdHandle(STD_OUTPUT_HANDLE); }
HANDLE err_handle() { return ::GetStdHandle(STD_ERROR_HANDLE); }

bool write_all(HANDLE handle, const char* data, std::size_t size) {
    while (size > 0) {
        DWORD written = 0;
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 20));
        if (!::WriteFile(handle, data, chunk, &written, nullptr)) return false;
        data += written;
        size -= written;
    }
    return true;
}

bool write_text(HANDLE handle, const std::string& text) { return write_all(handle, text.data(), text.size()); }

std::string utf8(std::wstring_view wide) {
    if (wide.empty()) return {};
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr,
                                        nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
    return out;
}

// Writes 'y' to stream 1 (stdout) or 2 (stderr) until a write fails.
int flood(int stream) {
    const std::string chunk(65536, 'y');
    const HANDLE handle = stream == 1 ? out_handle() : err_handle();
    for (;;) {
        if (!write_text(handle, chunk)) return 3;
    }
}

// Each entry as UTF-8 followed by a NUL.
int print_env() {
    const wchar_t* block = ::GetEnvironmentStringsW();
    std::string report;
    for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
        report += utf8(entry);
        report += '\0';
    }
    return write_text(out_handle(), report) ? 0 : 3;
}

int print_cwd() {
    wchar_t buffer[4096];
    const DWORD n = ::GetCurrentDirectoryW(4096, buffer);
    if (n == 0 || n >= 4096) return 3;
    return write_text(out_handle(), utf8({buffer, n})) ? 0 : 3;
}

// The arguments after the mode, each as UTF-8 followed by a NUL.
int print_args(int argc, wchar_t** argv) {
    std::string report;
    for (int i = 2; i < argc; ++i) {
        report += utf8(argv[i]);
        report += '\0';
    }
    return write_text(out_handle(), report) ? 0 : 3;
}

int read_stdin() {
    std::size_t total = 0;
    char buffer[4096];
    DWORD got = 0;
    while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &got, nullptr) && got > 0) total += got;
    return write_text(out_handle(), "stdin " + std::to_string(total) + " bytes\n") ? 0 : 3;
}

// Starts this program again with `arguments`; its stdout and stderr are ours
// when `inherit_output`, the NUL device otherwise. Returns its pid, 0 on
// failure.
DWORD start_self(const std::wstring& arguments, bool inherit_output, DWORD flags = 0) {
    wchar_t self[MAX_PATH];
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring line = L"\"" + std::wstring(self) + L"\" " + arguments;
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE nul = ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                               OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nul;
    startup.hStdOutput = inherit_output ? out_handle() : nul;
    startup.hStdError = inherit_output ? err_handle() : nul;
    PROCESS_INFORMATION info{};
    const BOOL ok = ::CreateProcessW(self, line.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr, &startup, &info);
    ::CloseHandle(nul);
    if (!ok) return 0;
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
    return info.dwProcessId;
}

// Leaves a grandchild that sleeps, holding our stdout and stderr or not;
// prints its pid first, then "out" and "err" lines, and exits 3 (or, with
// "forever", sleeps too, for the time-limit tests).
int leave(std::wstring_view how) {
    const bool holding = how != L"detached";
    if (!holding) {
        // Our own stdout and stderr were inherited as inheritable handles: a
        // child would get them even with others in its startup info.
        ::SetHandleInformation(out_handle(), HANDLE_FLAG_INHERIT, 0);
        ::SetHandleInformation(err_handle(), HANDLE_FLAG_INHERIT, 0);
    }
    const DWORD pid = start_self(L"sleep 600000", holding);
    if (pid == 0) return 4;
    if (!write_text(out_handle(), std::to_string(pid) + "\nout\n") || !write_text(err_handle(), "err\n")) return 3;
    if (how == L"forever") ::Sleep(INFINITE);
    return 3;
}

// Tries to start a process outside our job, as a daemon would; prints
// "escaped <pid>" or "kept in the job <error>".
int breakaway() {
    const DWORD pid = start_self(L"sleep 600000", false, CREATE_BREAKAWAY_FROM_JOB | DETACHED_PROCESS);
    const std::string report = pid != 0 ? "escaped " + std::to_string(pid) : "kept in the job " + std::to_string(::GetLastError());
    return write_text(out_handle(), report + "\n") ? 0 : 3;
}

int trickle() {
    for (;;) {
        if (!write_text(out_handle(), "tick\n")) return 3;
        ::Sleep(20);
    }
}

[[noreturn]] void crash() {
    // A real access violation, not ExitProcess with its code.
    volatile int* nowhere = nullptr;
    *nowhere = 1;
    std::abort();
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return 64;
    const std::wstring_view mode = argv[1];
    const auto number = [&](int i) { return std::wcstoull(argv[i], nullptr, 0); };
    if (mode == L"emit" && argc == 5) {
        const auto write = [](int stream, const char* data, std::size_t size) {
            return write_all(stream == 1 ? out_handle() : err_handle(), data, size);
        };
        return platform_test::emit(number(2), number(3), utf8(argv[4]), write);
    }
    if (mode == L"flood" && argc == 3) return flood(static_cast<int>(number(2)));
    if (mode == L"env") return print_env();
    if (mode == L"cwd") return print_cwd();
    if (mode == L"args") return print_args(argc, argv);
    if (mode == L"stdin") return read_stdin();
    if (mode == L"exit" && argc == 3) ::ExitProcess(static_cast<UINT>(number(2)));
    if (mode == L"crash") crash();
    if (mode == L"sleep" && (argc == 3 || (argc == 4 && argv[3] == std::wstring_view(L"ignoring-ctrl-c")))) {
        // Deaf to Ctrl-C, so that only the runner's job can end it.
        if (argc == 4) ::SetConsoleCtrlHandler(nullptr, TRUE);
        ::Sleep(static_cast<DWORD>(number(2)));
        return 0;
    }
    if (mode == L"leave" && argc == 3) return leave(argv[2]);
    if (mode == L"breakaway") return breakaway();
    if (mode == L"trickle") return trickle();
    return 64;
}
