// A stand-in yarv that needs no shell: it runs the real yarv with its own
// arguments and changes the result as the plan beside it says (see
// write_compiled_fault_tool).

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <platform/child_process.hpp>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#endif

namespace {

std::string unhex(const std::string& word) {
    std::string out;
    for (std::size_t i = 1; i + 1 < word.size(); i += 2) {
        out += static_cast<char>(std::stoi(word.substr(i, 2), nullptr, 16));
    }
    return out;
}

struct Plan {
    std::string real;
    std::vector<std::pair<std::string, std::string>> changes;  // key, value
};

Plan read_plan(const std::filesystem::path& file, const std::string& subcommand) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read the plan " + file.string());
    Plan plan;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string pattern, key, value;
        words >> pattern >> key >> value;
        pattern = unhex(pattern);
        key = unhex(key);
        if (key == "real") plan.real = unhex(value);
        else if (pattern == "*" || pattern == subcommand) plan.changes.emplace_back(key, unhex(value));
    }
    return plan;
}

void write_all(std::FILE* stream, const std::string& bytes) {
    std::fwrite(bytes.data(), 1, bytes.size(), stream);
    std::fflush(stream);
}

[[noreturn]] void crash() {
#ifdef _WIN32
    ExitProcess(0xC0000005u);
#else
    std::signal(SIGSEGV, SIG_DFL);
    std::raise(SIGSEGV);
    std::abort();
#endif
}

[[noreturn]] void breakpoint() {
#ifdef _WIN32
    // The status an unhandled breakpoint leaves. A real DebugBreak() would
    // start Wine's debugger, or a crash dialog, before the process ends.
    ExitProcess(0x80000003u);
#else
    std::signal(SIGTRAP, SIG_DFL);
    std::raise(SIGTRAP);
    std::abort();
#endif
}

[[noreturn]] void raise_ctrl_c() {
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

std::atomic<bool> g_got_ctrl_c{false};

#ifdef _WIN32
BOOL WINAPI note_ctrl_c(DWORD event) {
    if (event != CTRL_C_EVENT) return FALSE;
    g_got_ctrl_c = true;
    return TRUE;
}
#else
void note_ctrl_c(int) { g_got_ctrl_c = true; }
#endif

// Ctrl-C to everything that shares the tool's console (its process group
// on POSIX), itself included; once sent, it waits until its own arrives.
void ctrl_c_to_its_console() {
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

constexpr const char* kSleeperFlag = "--fault-tool-sleeper";

// Long enough to outlive any run; the runner must end it well before.
constexpr auto kSleeperLife = std::chrono::seconds(300);

// The sleeper holds none of the tool's pipes, so the run ends with the tool
// and only the runner's clean-up of what is left can end the sleeper.
long start_sleeper() {
#ifdef _WIN32
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (length == 0 || length == MAX_PATH) throw std::runtime_error("cannot name the fault tool");
    std::wstring line = L"\"" + std::wstring(path, length) + L"\" --fault-tool-sleeper";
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
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("cannot start the sleeper");
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        for (int fd = 0; fd < 3; ++fd) dup2(null, fd);
        std::this_thread::sleep_for(kSleeperLife);
        _exit(0);
    }
    return static_cast<long>(pid);
#endif
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    if (argc == 2 && std::string(argv[1]) == kSleeperFlag) {
        std::this_thread::sleep_for(kSleeperLife);
        return 0;
    }
    try {
        std::filesystem::path plan_file = argv[0];
        plan_file.replace_extension(".plan");
        const Plan plan = read_plan(plan_file, argc > 2 ? argv[2] : "");

        platform::Command command;
        command.program = plan.real;
        command.args.assign(argv + 1, argv + argc);
        for (const auto& [key, value] : plan.changes) {
            if (key == "sleep_ms") std::this_thread::sleep_for(std::chrono::milliseconds(std::stoll(value)));
            if (key == "ctrl_c_to_its_console") ctrl_c_to_its_console();
            if (key == "leave_running") {
                std::ofstream(std::filesystem::path(plan_file).replace_filename("left_running.pid"))
                    << start_sleeper() << "\n";
            }
        }
        const platform::Output run = platform::run(command);
        std::string out = run.stdout_bytes.str();
        std::string err = run.stderr_bytes.str();
        int code = run.end.exit_code();
        bool crashes = false;
        bool breaks = false;
        bool raises_ctrl_c = false;
        for (const auto& [key, value] : plan.changes) {
            if (key == "replace_stdout") {
                out = value;
            } else if (key == "crlf") {
                std::string crlf;
                for (const char c : out) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
                out = crlf;
            } else if (key == "append_stdout") {
                out += value;
            } else if (key == "drop_from_stderr") {
                if (const auto at = err.find(value); at != std::string::npos) err.erase(at, value.size());
            } else if (key == "exit_code") {
                code = std::stoi(value);
            } else if (key == "crash") {
                crashes = true;
            } else if (key == "breakpoint") {
                breaks = true;
            } else if (key == "raise_ctrl_c") {
                raises_ctrl_c = true;
            }
        }
        write_all(stdout, out);
        write_all(stderr, err);
        if (crashes) crash();
        if (breaks) breakpoint();
        if (raises_ctrl_c) raise_ctrl_c();
        return code;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "fault tool: %s\n", error.what());
        return 125;
    }
}
