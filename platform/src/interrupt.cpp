#include "platform/interrupt.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>
#include <vector>

#include "platform/child_process.hpp"
#include "platform/temp_dir.hpp"

namespace platform {
namespace {

// Far more tools than any run starts at once; a group that finds no free
// slot is only left out of the kill on a signal.
constexpr std::size_t kGroupSlots = 1024;
std::array<std::atomic<pid_t>, kGroupSlots> g_groups{};
std::atomic<int> g_signal{0};
std::atomic<int> g_wake_fd{-1};
static_assert(std::atomic<pid_t>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "the signal handler may only touch lock-free atomics");

// Only what is async-signal-safe: kill and write.
void on_signal(int signal_number) {
    const int saved_errno = errno;
    int none = 0;
    g_signal.compare_exchange_strong(none, signal_number);
    for (auto& slot : g_groups) {
        if (const pid_t group = slot.load(); group > 0) ::kill(-group, SIGKILL);
    }
    if (const int fd = g_wake_fd.load(); fd >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
    }
    errno = saved_errno;
}

struct Directories {
    std::mutex mutex;
    std::condition_variable emptied;
    std::vector<std::filesystem::path> live;
};

Directories& directories() {
    static Directories instance;
    return instance;
}

constexpr std::array<int, 2> kStopSignals = {SIGINT, SIGTERM};

// Runs once the handler woke it: the killed tools' runs return, their cases
// unwind and remove their directories; what is still there after a grace
// period is removed here.
void finish_after_signal(const std::string& program) {
    const int signal_number = g_signal.load();
    std::vector<std::filesystem::path> left;
    {
        auto& dirs = directories();
        std::unique_lock lock(dirs.mutex);
        dirs.emptied.wait_for(lock, std::chrono::seconds(10), [&] { return dirs.live.empty(); });
        left = dirs.live;
    }
    std::string message = program + ": stopped by " + signal_name(signal_number) +
                          "; the running tools were killed and their sandboxes removed\n";
    for (const auto& dir : left) {
        if (const std::error_code error = remove_tree(dir)) {
            message += program + ": cannot remove " + dir.string() + ": " + os_error_text(error.value()) + "\n";
        }
    }
    std::fflush(nullptr);
    [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, message.data(), message.size());
    ::_exit(128 + signal_number);
}

}  // namespace

InterruptCleanup::InterruptCleanup(std::string program) {
    std::array<int, 2> fds{};
    if (::pipe2(fds.data(), O_CLOEXEC) != 0) {
        throw std::system_error(errno, std::generic_category(), "cannot create the signal pipe");
    }
    wake_read_ = fds[0];
    wake_write_ = fds[1];
    g_wake_fd.store(wake_write_);
    watcher_ = std::thread([fd = wake_read_, program = std::move(program)] {
        char byte = 0;
        ssize_t n;
        while ((n = ::read(fd, &byte, 1)) < 0 && errno == EINTR) {
        }
        if (n == 1 && byte == 1) finish_after_signal(program);
    });
    struct sigaction action {};
    action.sa_handler = on_signal;
    ::sigfillset(&action.sa_mask);
    for (const int signal_number : kStopSignals) ::sigaction(signal_number, &action, nullptr);
}

InterruptCleanup::~InterruptCleanup() {
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    ::sigemptyset(&fallback.sa_mask);
    for (const int signal_number : kStopSignals) ::sigaction(signal_number, &fallback, nullptr);
    g_wake_fd.store(-1);
    const char stop = 0;
    [[maybe_unused]] const ssize_t n = ::write(wake_write_, &stop, 1);
    watcher_.join();
    ::close(wake_write_);
    ::close(wake_read_);
}

int interrupt_signal() noexcept { return g_signal.load(); }

std::string signal_name(int signal_number) {
    // sigabbrev_np is thread-safe, unlike strsignal.
    if (const char* abbreviation = ::sigabbrev_np(signal_number)) return std::string("SIG") + abbreviation;
    return "signal " + std::to_string(signal_number);
}

Interrupted::Interrupted(int signal_number)
    : std::runtime_error("stopped by " + signal_name(signal_number)) {}

TrackedGroup::TrackedGroup(pid_t group) noexcept {
    for (std::size_t i = 0; i < g_groups.size(); ++i) {
        pid_t free = 0;
        if (g_groups[i].compare_exchange_strong(free, group)) {
            slot_ = static_cast<int>(i);
            break;
        }
    }
    // A signal that came before the slot was filled killed every group but
    // this one.
    if (g_signal.load() != 0) ::kill(-group, SIGKILL);
}

TrackedGroup::~TrackedGroup() {
    if (slot_ >= 0) g_groups[static_cast<std::size_t>(slot_)].store(0);
}

void track_directory(const std::filesystem::path& dir) {
    auto& dirs = directories();
    const std::lock_guard lock(dirs.mutex);
    if (const int signal_number = g_signal.load(); signal_number != 0) throw Interrupted(signal_number);
    dirs.live.push_back(dir);
}

void untrack_directory(const std::filesystem::path& dir) noexcept {
    auto& dirs = directories();
    const std::lock_guard lock(dirs.mutex);
    const auto it = std::find(dirs.live.begin(), dirs.live.end(), dir);
    if (it != dirs.live.end()) dirs.live.erase(it);
    if (dirs.live.empty()) dirs.emptied.notify_all();
}

}  // namespace platform
