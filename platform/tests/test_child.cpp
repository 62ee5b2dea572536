// A child for the runner tests: each mode shows one thing the runner must get
// right, in a form the test can check exactly.
#include <fcntl.h>
#include <sched.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "emit_pattern.hpp"
#include "proc_stat.hpp"

extern char** environ;

namespace {

bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool write_text(int fd, const std::string& text) { return write_all(fd, text.data(), text.size()); }

int print_env() {
    for (char** e = environ; *e != nullptr; ++e) {
        if (!write_all(1, *e, std::strlen(*e) + 1)) return 3;
    }
    return 0;
}

// Each argument followed by a NUL byte.
int print_args(const std::vector<std::string_view>& args) {
    std::string report;
    for (std::size_t i = 1; i < args.size(); ++i) {
        report += args[i];
        report += '\0';
    }
    return write_text(1, report) ? 0 : 3;
}

// Reads stdin to its end: a runner that left it open would hang here.
int read_stdin() {
    std::size_t total = 0;
    char buffer[4096];
    for (ssize_t n; (n = ::read(0, buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return 3;
        total += static_cast<std::size_t>(n);
    }
    return write_text(1, "stdin " + std::to_string(total) + " bytes\n") ? 0 : 3;
}

int print_cwd() {
    std::array<char, 4096> buffer{};
    if (::getcwd(buffer.data(), buffer.size()) == nullptr) return 3;
    return write_text(1, buffer.data()) ? 0 : 3;
}

// Lists the descriptors above 2 that the child was started with, one
// "fd target" line each. Nothing is opened first, so only inherited ones show.
int print_fds() {
    std::string report;
    for (int fd = 3; fd < 1024; ++fd) {
        if (::fcntl(fd, F_GETFD) < 0) continue;
        std::array<char, 256> target{};
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        const ssize_t n = ::readlink(link.c_str(), target.data(), target.size() - 1);
        report += std::to_string(fd) + " " + (n > 0 ? std::string(target.data(), static_cast<std::size_t>(n)) : "?") + "\n";
    }
    return write_text(1, report) ? 0 : 3;
}

std::string pid_and_group() {
    return std::to_string(::getpid()) + " " + std::to_string(::getpgrp()) + "\n";
}

// Nothing this program leaves running may outlive a killed test run for
// long: a sleeper ends ten minutes after the first process started, as the
// tests' own `sleep 600` does, and a busy one (forking, writing) after two.
// Monotonic deadlines hold across forks.
timespec seconds_from_start(time_t seconds) {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    now.tv_sec += seconds;
    return now;
}

const timespec kEndOfLife = seconds_from_start(600);
const timespec kEndOfBusyLife = seconds_from_start(120);

bool past_end_of_busy_life() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec > kEndOfBusyLife.tv_sec ||
           (now.tv_sec == kEndOfBusyLife.tv_sec && now.tv_nsec >= kEndOfBusyLife.tv_nsec);
}

[[noreturn]] void sleep_forever() {
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &kEndOfLife, nullptr) == EINTR) {
    }
    ::_exit(0);
}

// Leaves a grandchild that holds stdout and stderr open, so the pipes reach
// EOF only once the whole group is gone.
int hold() {
    if (!write_text(1, pid_and_group())) return 3;
    const pid_t grandchild = ::fork();
    if (grandchild < 0) return 3;
    // Only once the grandchild exists, so a test that reads this knows it.
    if (grandchild > 0 && !write_text(2, "holding\n")) return 3;
    sleep_forever();
}

// Sends itself a signal: it ends the child only if the child started with
// that signal unblocked and at its default action.
int raise_signal(int sig) {
    ::kill(::getpid(), sig);
    return 7;
}

// Writes to one stream for ever, as `yes` does.
int flood(int fd) {
    const std::string chunk(65536, 'y');
    for (;;) {
        if (!write_text(fd, chunk)) return 3;
    }
}

// "pid pgid sid tty_nr", then how opening /dev/tty went: "tty ok" or
// "tty errno N". tty_nr (field 7 of stat) is 0 without a controlling terminal.
int session() {
    const auto stat = platform_test::proc_stat(::getpid());
    if (!stat) return 3;
    std::string report = std::to_string(::getpid()) + " " + std::to_string(::getpgrp()) + " " +
                         std::to_string(::getsid(0)) + " " + std::to_string(stat->number(7)) + "\n";
    const int tty = ::open("/dev/tty", O_RDONLY | O_NOCTTY);
    if (tty >= 0) {
        ::close(tty);
        report += "tty ok\n";
    } else {
        report += "tty errno " + std::to_string(errno) + "\n";
    }
    return write_text(1, report) ? 0 : 3;
}

// Writes a line every 20 ms for ever: the pipe wakes the reader well before
// any fixed poll time-out would run out.
int trickle() {
    while (!past_end_of_busy_life()) {
        if (!write_text(1, "tick\n")) return 3;
        ::usleep(20 * 1000);
    }
    return 0;
}

// '?' when it cannot be read.
char state_of(pid_t pid) {
    const auto stat = platform_test::proc_stat(pid);
    return stat ? stat->state() : '?';
}

void wait_for_state(pid_t pid, char state) {
    while (state_of(pid) != state) ::usleep(500);
}

// The daemon's own work once it has a session of its own; it writes one
// byte to `ready` when it is in the state the mode shows.
using DaemonBody = void (*)(int ready);

void daemon_thread_outlives_main(int ready) {
    static int ready_fd = -1;
    ready_fd = ready;
    pthread_t thread{};
    const pid_t main_pid = ::getpid();
    static pid_t main_thread_pid = 0;
    main_thread_pid = main_pid;
    ::pthread_create(
        &thread, nullptr,
        [](void*) -> void* {
            // Only the main thread is gone: its stat shows a zombie.
            wait_for_state(main_thread_pid, 'Z');
            write_text(ready_fd, "r");
            sleep_forever();
        },
        nullptr);
    // The main thread alone ends. Not pthread_exit: libc++abi's forced
    // unwinding aborts on its way through the frames above.
    ::syscall(SYS_exit, 0);
}

const char* odd_name = "";

void daemon_odd_name(int ready) {
    ::prctl(PR_SET_NAME, odd_name);
    write_text(ready, "r");
    sleep_forever();
}

// Forks and lets the parent exit, again and again: each generation is new.
void daemon_hops(int ready) {
    for (bool told = false; !past_end_of_busy_life();) {
        const pid_t next = ::fork();
        if (next < 0) continue;
        if (next > 0) ::_exit(0);
        if (!told) {
            write_text(ready, "r");
            told = true;
        }
    }
}

// A child every 2 ms, each sleeping for ever; at most 5,000 of them, which
// outlasts any sweep, so an escaped flood cannot fill the process table.
void daemon_floods(int ready) {
    for (int born = 0; born < 5000 && !past_end_of_busy_life(); ++born) {
        const pid_t next = ::fork();
        if (next == 0) sleep_forever();
        if (born == 10) write_text(ready, "r");
        ::usleep(2000);
    }
}

// Waits for a vfork child that sleeps: until the child is gone the daemon
// cannot act on a stop signal, so a sweep that freezes both holds the
// child stopped for as long as it waits for the daemon. The child runs on
// a stack of its own and makes raw system calls only, so that a
// sanitizer's runtime, which takes vfork() for fork(), is not involved.
int vfork_child_body(void* ready) {
    const int fd = *static_cast<int*>(ready);
    if (::syscall(SYS_write, fd, "r", 1) != 1) ::syscall(SYS_exit, 3);
    while (::syscall(SYS_clock_nanosleep, CLOCK_MONOTONIC, TIMER_ABSTIME, &kEndOfBusyLife, nullptr) != 0 && errno == EINTR) {
    }
    ::syscall(SYS_exit, 0);
    return 0;
}

void daemon_waits_for_vfork_child(int ready) {
    static int ready_fd = -1;
    ready_fd = ready;
    static std::array<char, 64 * 1024> stack{};
    ::clone(vfork_child_body, stack.data() + stack.size(), CLONE_VM | CLONE_VFORK | SIGCHLD, &ready_fd);
}

// Starts a daemon in a session of its own, prints its pid and exits once
// the daemon says it is in the state to show.
int start_daemon(DaemonBody body) {
    std::array<int, 2> ready{};
    if (::pipe(ready.data()) != 0) return 3;
    const pid_t daemon = ::fork();
    if (daemon < 0) return 3;
    if (daemon == 0) {
        ::close(ready[0]);
        ::setsid();
        body(ready[1]);
        ::_exit(0);
    }
    ::close(ready[1]);
    char byte = 0;
    if (::read(ready[0], &byte, 1) != 1) return 3;
    return write_text(1, std::to_string(daemon) + "\n") ? 0 : 3;
}

// Leaves a child that has already exited (a zombie, unreaped) and one that
// sleeps, in its own session: "zombie sleeper".
int leave_zombie() {
    const pid_t zombie = ::fork();
    if (zombie < 0) return 3;
    if (zombie == 0) ::_exit(0);
    const pid_t sleeper = ::fork();
    if (sleeper < 0) return 3;
    if (sleeper == 0) sleep_forever();
    wait_for_state(zombie, 'Z');
    return write_text(1, std::to_string(zombie) + " " + std::to_string(sleeper) + "\n") ? 0 : 3;
}

// Leaves a helper that traces the child (PTRACE_SEIZE), as crash reporters
// do, and never waits for it: once the child has exited, only the helper
// may collect it, and its parent hears of it when the helper is gone. The
// helper stays in the child's group or takes a session of its own, and
// ends after `life` seconds. The child prints the helper's pid and its own
// parent's (and writes them to `report` too when one is named), then exits
// 42 or sleeps.
int traced(int life, std::string_view where, std::string_view then, const char* report) {
    std::array<int, 2> ready{};
    if (::pipe(ready.data()) != 0) return 3;
    const pid_t tracee = ::getpid();
    const pid_t tracer = ::fork();
    if (tracer < 0) return 3;
    if (tracer == 0) {
        ::close(ready[0]);
        if (where == "session") ::setsid();
        const timespec end = seconds_from_start(life);
        const int seized = ::ptrace(PTRACE_SEIZE, tracee, nullptr, nullptr) == 0 ? 0 : errno;
        if (!write_all(ready[1], reinterpret_cast<const char*>(&seized), sizeof seized)) ::_exit(3);
        ::close(ready[1]);
        while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &end, nullptr) == EINTR) {
        }
        ::_exit(0);
    }
    // Where Yama allows tracing only of descendants, this lets the helper in.
    ::prctl(PR_SET_PTRACER, tracer);
    ::close(ready[1]);
    int seized = -1;
    if (::read(ready[0], &seized, sizeof seized) != sizeof seized) return 3;
    if (seized != 0) {
        write_text(2, "PTRACE_SEIZE failed: " + std::string(std::strerror(seized)) + "\n");
        return 5;
    }
    const std::string line = std::to_string(tracer) + " " + std::to_string(::getppid()) + "\n";
    if (!write_text(1, line)) return 3;
    if (report != nullptr) {
        const int fd = ::open(report, O_WRONLY | O_CLOEXEC);
        if (fd < 0 || !write_text(fd, line)) return 3;
        ::close(fd);
    }
    // _exit: a leak checker run at exit would try to trace this process too.
    if (then == "exit") ::_exit(42);
    sleep_forever();
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    if (args.empty()) return 64;
    const std::string_view mode = args[0];
    if (mode == "emit" && args.size() == 4) {
        return platform_test::emit(std::strtoull(argv[2], nullptr, 10), std::strtoull(argv[3], nullptr, 10), args[3],
                                   write_all);
    }
    if (mode == "env") return print_env();
    if (mode == "args") return print_args(args);
    if (mode == "stdin") return read_stdin();
    if (mode == "cwd") return print_cwd();
    if (mode == "fds") return print_fds();
    if (mode == "pgrp") return write_text(1, pid_and_group()) ? 0 : 3;
    if (mode == "hold") return hold();
    if (mode == "trickle") return trickle();
    if (mode == "sleep" && args.size() == 2) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoll(argv[2])));
        return 0;
    }
    if (mode == "raise" && args.size() == 2) return raise_signal(std::atoi(argv[2]));
    if (mode == "flood" && args.size() == 2) return flood(std::atoi(argv[2]));
    if (mode == "session") return session();
    if (mode == "daemon-thread") return start_daemon(daemon_thread_outlives_main);
    if (mode == "daemon-name" && args.size() == 2) {
        odd_name = argv[2];
        return start_daemon(daemon_odd_name);
    }
    if (mode == "daemon-hops") return start_daemon(daemon_hops);
    if (mode == "daemon-floods") return start_daemon(daemon_floods);
    if (mode == "daemon-vfork") return start_daemon(daemon_waits_for_vfork_child);
    if (mode == "zombie") return leave_zombie();
    if (mode == "traced" && (args.size() == 4 || args.size() == 5)) {
        return traced(std::atoi(argv[2]), args[2], args[3], args.size() == 5 ? argv[5] : nullptr);
    }
    return 64;
}
