// What the self-tests and their fault tool do differs on Windows alone; the
// differences are all here, so the files that use them read the same on
// every OS.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#endif

// Paths are UTF-16 on Windows alone.
inline constexpr bool kWindows = std::is_same_v<std::filesystem::path::value_type, wchar_t>;

namespace golden_self::host {

// True while `pid` runs: neither gone nor a zombie (an orphan's zombie is
// reaped by PID 1 only after a while here, and runs nothing).
inline bool process_running(long pid) {
#ifdef _WIN32
    const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr) return false;
    const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running;
#else
    std::ifstream stat_file("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(stat_file, stat)) return false;
    const std::size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z' && stat[close + 2] != 'X';
#endif
}

inline void end_process(long pid) {
#ifdef _WIN32
    if (const HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid))) {
        TerminateProcess(process, 1);
        CloseHandle(process);
    }
#else
    kill(static_cast<pid_t>(pid), SIGKILL);
#endif
}

// ---- for the gate's tests ---------------------------------------------------

// On Windows a symbolic link needs a privilege that a test run has not.
inline constexpr bool kMakesSymbolicLinks = !kWindows;

// A file that reads without end, where the OS has one.
inline std::optional<std::string> endless_file() {
    if (kWindows) return std::nullopt;
    return "/dev/zero";
}

// The read end of a pipe, named by a path that opens it, as a shell's
// process substitution gives one: it reads once.
class PipePath {
public:
    explicit PipePath(int fd) : fd_(fd) {}
    PipePath(PipePath&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    PipePath& operator=(PipePath&&) = delete;
    ~PipePath() {
#ifndef _WIN32
        if (fd_ >= 0) ::close(fd_);
#endif
    }
    std::string path() const { return "/dev/fd/" + std::to_string(fd_); }

private:
    int fd_;
};

// A pipe holding `text` and then its end, where the OS names a pipe by a
// path.
inline std::optional<PipePath> pipe_holding(const std::string& text) {
#ifdef _WIN32
    (void)text;
    return std::nullopt;
#else
    int ends[2];
    if (::pipe(ends) != 0) throw std::runtime_error("cannot make a pipe");
    const bool written = ::write(ends[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(ends[1]);
    PipePath read_end(ends[0]);
    if (!written) throw std::runtime_error("cannot fill a pipe");
    return read_end;
#endif
}

// This program's own file.
inline std::filesystem::path own_program() {
#ifdef _WIN32
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (length == 0 || length == MAX_PATH) throw std::runtime_error("cannot name this program");
    return std::filesystem::path(std::wstring(path, length));
#else
    return std::filesystem::read_symlink("/proc/self/exe");
#endif
}

// The null device, as a path a program opens.
inline constexpr const char* kNullDevice = kWindows ? "NUL" : "/dev/null";

// Flags GoogleTest takes but its --help leaves out: its Windows build has
// no death tests and streams no results, and names neither flag.
inline std::vector<std::string> googletest_flags_left_out_of_help() {
    if (kWindows) return {"death_test_style", "stream_result_to"};
    return {};
}

// ---- for the fault tool ------------------------------------------------------

// Output goes out as the bytes written: no "\r\n" for "\n".
inline void binary_stdio() {
#ifdef _WIN32
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
}

enum class Crash { access_violation, breakpoint };

[[noreturn]] inline void crash(Crash how) {
#ifdef _WIN32
    // The status each leaves unhandled. A real DebugBreak() would start
    // Wine's debugger, or a crash dialog, before the process ends.
    ExitProcess(how == Crash::breakpoint ? 0x80000003u : 0xC0000005u);
#else
    const int signal = how == Crash::breakpoint ? SIGTRAP : SIGSEGV;
    std::signal(signal, SIG_DFL);
    std::raise(signal);
    std::abort();
#endif
}

[[noreturn]] inline void raise_ctrl_c() {
#ifdef _WIN32
    // What an unhandled Ctrl-C leaves where no handler takes it; raised
    // with no handler of ours, it ends the process as a crash would.
    ::RaiseException(0x40010005u, 0, 0, nullptr);
#else
    std::signal(SIGINT, SIG_DFL);
    std::raise(SIGINT);
#endif
    std::abort();
}

inline std::atomic<bool> g_got_ctrl_c{false};

#ifdef _WIN32
inline BOOL WINAPI note_ctrl_c(DWORD event) {
    if (event != CTRL_C_EVENT) return FALSE;
    g_got_ctrl_c = true;
    return TRUE;
}
#else
inline void note_ctrl_c(int) { g_got_ctrl_c = true; }
#endif

// Ctrl-C to everything that shares the tool's console (its process group
// on POSIX), itself included; once sent, it waits until its own arrives.
inline void ctrl_c_to_its_console() {
#ifdef _WIN32
    if (!::SetConsoleCtrlHandler(note_ctrl_c, TRUE)) {
        throw std::runtime_error("cannot handle Ctrl-C: error " + std::to_string(::GetLastError()));
    }
    // Without a console there is nobody to send it to.
    if (!::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) return;
#else
    std::signal(SIGINT, note_ctrl_c);
    if (kill(0, SIGINT) != 0) throw std::runtime_error("cannot send SIGINT to its process group");
#endif
    // The event comes on a thread of its own; a bound only against a hang.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!g_got_ctrl_c) {
        if (std::chrono::steady_clock::now() > give_up) throw std::runtime_error("its own Ctrl-C never came");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Starts this program again with `flag` as its one argument (with its
// standard streams on the null device on POSIX, where it is a fork that
// sleeps for `life` instead), holding none of our pipes; its process id.
inline long start_sleeper(const char* flag, std::chrono::seconds life) {
#ifdef _WIN32
    (void)life;
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (length == 0 || length == MAX_PATH) throw std::runtime_error("cannot name the fault tool");
    std::wstring line = L"\"" + std::wstring(path, length) + L"\" ";
    for (const char* c = flag; *c != '\0'; ++c) line += static_cast<wchar_t>(*c);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(path, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                        &info)) {
        throw std::runtime_error("cannot start the sleeper: error " + std::to_string(GetLastError()));
    }
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return static_cast<long>(info.dwProcessId);
#else
    (void)flag;
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("cannot start the sleeper");
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        for (int fd = 0; fd < 3; ++fd) dup2(null, fd);
        std::this_thread::sleep_for(life);
        _exit(0);
    }
    return static_cast<long>(pid);
#endif
}

}  // namespace golden_self::host
