// Ctrl-C, Ctrl-Break or a closing console while tools run. The handler (run
// by Windows on a thread of its own) ends every tool's job at once and notes
// the event as the POSIX signal it stands for: Ctrl-C and Ctrl-Break as
// SIGINT, the console closing as SIGHUP, log-off and shutdown as SIGTERM.
// run() then throws Interrupted, the cases unwind and their directories go,
// and the program ends with 128 + that number as on POSIX. A second event
// falls through to the default handler, which ends the process at once.
#include "platform/stop.hpp"

#include <windows.h>

#include <array>
#include <atomic>
#include <mutex>

#include "stop_registry_windows.hpp"

namespace platform {
namespace {

constexpr int kSigHup = 1;
constexpr int kSigInt = 2;
constexpr int kSigTerm = 15;

std::atomic<int> g_signal{0};
std::atomic<int> g_holds{0};

// The handler runs as an ordinary thread, so a lock is fine here, and it
// keeps a job handle from being closed (and reused) while it is terminated.
struct Registry {
    std::mutex lock;
    std::array<HANDLE, 1024> jobs{};
};

Registry& registry() {
    static Registry instance;
    return instance;
}

void end_all_jobs() {
    Registry& r = registry();
    const std::lock_guard<std::mutex> hold(r.lock);
    for (HANDLE job : r.jobs) {
        if (job != nullptr) ::TerminateJobObject(job, windows::kEndedByRunner);
    }
}

BOOL WINAPI on_console_event(DWORD event) {
    int signal_number = kSigTerm;
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) signal_number = kSigInt;
    if (event == CTRL_CLOSE_EVENT) signal_number = kSigHup;
    int none = 0;
    if (!g_signal.compare_exchange_strong(none, signal_number)) {
        // The default handler ends the process: not in the middle of steps
        // that must not be cut in two.
        while (windows::signal_holds().load() > 0) ::Sleep(1);
        return FALSE;
    }
    end_all_jobs();
    if (signal_number != kSigInt) {
        // Windows ends the process as soon as this returns: wait here so that
        // the cases can remove their directories in the few seconds it
        // grants; the process exits from under this thread.
        ::Sleep(INFINITE);
    }
    return TRUE;
}

}  // namespace

namespace windows {

std::atomic<int>& signal_holds() noexcept { return g_holds; }

TrackedJob::TrackedJob(HANDLE job) noexcept {
    Registry& r = registry();
    const std::lock_guard<std::mutex> hold(r.lock);
    for (std::size_t i = 0; i < r.jobs.size(); ++i) {
        if (r.jobs[i] == nullptr) {
            r.jobs[i] = job;
            slot_ = static_cast<int>(i);
            break;
        }
    }
    // A stop that came before the slot was filled ended every job but this one.
    if (g_signal.load() != 0) ::TerminateJobObject(job, kEndedByRunner);
}

TrackedJob::~TrackedJob() {
    if (slot_ < 0) return;
    Registry& r = registry();
    const std::lock_guard<std::mutex> hold(r.lock);
    r.jobs[static_cast<std::size_t>(slot_)] = nullptr;
}

}  // namespace windows

StopSignalHandler::StopSignalHandler() { ::SetConsoleCtrlHandler(on_console_event, TRUE); }

StopSignalHandler::~StopSignalHandler() { ::SetConsoleCtrlHandler(on_console_event, FALSE); }

int stop_signal() noexcept { return g_signal.load(); }

std::string signal_name(int signal_number) {
    // Linux's numbers: a run's end never carries a signal here, and a stop
    // reads as the POSIX signal it stands for.
    switch (signal_number) {
        case 1: return "SIGHUP";
        case 2: return "SIGINT";
        case 3: return "SIGQUIT";
        case 4: return "SIGILL";
        case 6: return "SIGABRT";
        case 7: return "SIGBUS";
        case 8: return "SIGFPE";
        case 9: return "SIGKILL";
        case 10: return "SIGUSR1";
        case 11: return "SIGSEGV";
        case 12: return "SIGUSR2";
        case 13: return "SIGPIPE";
        case 14: return "SIGALRM";
        case 15: return "SIGTERM";
        case 17: return "SIGCHLD";
        case 18: return "SIGCONT";
        case 19: return "SIGSTOP";
        case 20: return "SIGTSTP";
        case 21: return "SIGTTIN";
        case 22: return "SIGTTOU";
        case 31: return "SIGSYS";
        default: return "signal " + std::to_string(signal_number);
    }
}

}  // namespace platform
