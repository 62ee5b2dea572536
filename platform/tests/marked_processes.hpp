// Ends what a test's children leave running, whether its checks pass or
// fail: every process whose environment carries the guard's mark (the
// child's own descendants inherit it, in sessions of their own too) is
// killed when the guard goes. The code under test never sees the mark's
// name, so a faulty sweep cannot hide what escaped it from the guard.
#pragma once

#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "proc_stat.hpp"

namespace platform_test {

class MarkedProcesses {
public:
    MarkedProcesses() : value_(std::to_string(::getpid()) + "-" + std::to_string(std::random_device{}())) {}
    MarkedProcesses(const MarkedProcesses&) = delete;
    MarkedProcesses& operator=(const MarkedProcesses&) = delete;
    ~MarkedProcesses() { end_all(); }

    // For a command's env_overrides.
    std::pair<std::string, std::string> variable() const { return {kName, value_}; }

    // Marked processes that have not ended (zombies have no environment).
    std::vector<pid_t> live() const {
        std::vector<pid_t> found;
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored)) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            const pid_t pid = static_cast<pid_t>(std::stol(name));
            if (pid != ::getpid() && marked(pid)) found.push_back(pid);
        }
        return found;
    }

    // One letter of /proc/<pid>/stat: 'T' for a stopped process; '?' once gone.
    static char state_of(pid_t pid) {
        const auto stat = proc_stat(pid);
        return stat ? stat->state() : '?';
    }

    // Kills them until none is found, within a bound that only a fork
    // bomb outside any life limit would reach, then reaps those that came
    // back to this process.
    void end_all() {
        std::vector<pid_t> killed;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (std::vector<pid_t> found = live(); !found.empty() && std::chrono::steady_clock::now() < until;
             found = live()) {
            for (const pid_t pid : found) {
                kill_if_marked(pid);
                killed.push_back(pid);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        for (const pid_t pid : killed) {
            for (int i = 0; i < 200 && ::waitpid(pid, nullptr, WNOHANG) == 0; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
    }

private:
    static constexpr const char* kName = "PLATFORM_TEST_MARK";

    bool marked(pid_t pid) const {
        std::ifstream file("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        const std::string entry = std::string(kName) + "=" + value_;
        for (std::size_t at = text.find(entry); at != std::string::npos; at = text.find(entry, at + 1)) {
            const std::size_t end = at + entry.size();
            if ((at == 0 || text[at - 1] == '\0') && (end == text.size() || text[end] == '\0')) return true;
        }
        return false;
    }

    // Through a pidfd where there is one, so that a pid given to another
    // process meanwhile is never hit.
    void kill_if_marked(pid_t pid) const {
#if defined(SYS_pidfd_open) && defined(SYS_pidfd_send_signal)
        const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        if (pidfd >= 0) {
            if (marked(pid)) ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
            ::close(pidfd);
            return;
        }
#endif
        if (marked(pid)) ::kill(pid, SIGKILL);
    }

    std::string value_;
};

}  // namespace platform_test
