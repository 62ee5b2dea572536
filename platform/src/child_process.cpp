#include "platform/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <system_error>

#include "platform/interrupt.hpp"

extern char** environ;

namespace platform {
namespace {

[[noreturn]] void throw_os_error(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) noexcept : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    int get() const noexcept { return fd_; }
    void reset() noexcept {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

private:
    int fd_ = -1;
};

struct Pipe {
    Fd read_end;
    Fd write_end;
};

// O_CLOEXEC from the start: with pipe()+fcntl another thread's child could
// inherit a write end in between and keep our reader from ever seeing EOF.
Pipe make_pipe() {
    std::array<int, 2> fds{};
    if (::pipe2(fds.data(), O_CLOEXEC) != 0) {
        throw_os_error(errno, "cannot create pipe");
    }
    return Pipe{Fd(fds[0]), Fd(fds[1])};
}

class FileActions {
public:
    FileActions() {
        if (const int rc = ::posix_spawn_file_actions_init(&actions_); rc != 0) {
            throw_os_error(rc, "posix_spawn_file_actions_init");
        }
    }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    ~FileActions() { ::posix_spawn_file_actions_destroy(&actions_); }

    void dup2(int fd, int target) {
        check(::posix_spawn_file_actions_adddup2(&actions_, fd, target));
    }
    void chdir(const char* dir) { check(::posix_spawn_file_actions_addchdir_np(&actions_, dir)); }
    const posix_spawn_file_actions_t* get() const noexcept { return &actions_; }

private:
    static void check(int rc) {
        if (rc != 0) throw_os_error(rc, "posix_spawn_file_actions");
    }
    posix_spawn_file_actions_t actions_{};
};

class SpawnAttributes {
public:
    SpawnAttributes() {
        if (const int rc = ::posix_spawnattr_init(&attr_); rc != 0) {
            throw_os_error(rc, "posix_spawnattr_init");
        }
        // The child must not inherit ignored signals (SIGPIPE above all) or
        // the caller's signal mask.
        sigset_t defaults;
        ::sigfillset(&defaults);
        ::sigdelset(&defaults, SIGKILL);
        ::sigdelset(&defaults, SIGSTOP);
        sigset_t empty;
        ::sigemptyset(&empty);
        // A group of its own: a tool that signals its group (kill 0) must
        // not reach us, and all it leaves behind can be killed at once.
        const short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP;
        check(::posix_spawnattr_setpgroup(&attr_, 0));
        check(::posix_spawnattr_setsigdefault(&attr_, &defaults));
        check(::posix_spawnattr_setsigmask(&attr_, &empty));
        check(::posix_spawnattr_setflags(&attr_, flags));
    }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    ~SpawnAttributes() { ::posix_spawnattr_destroy(&attr_); }

    const posix_spawnattr_t* get() const noexcept { return &attr_; }

private:
    void check(int rc) {
        if (rc != 0) {
            ::posix_spawnattr_destroy(&attr_);
            throw_os_error(rc, "posix_spawnattr");
        }
    }
    posix_spawnattr_t attr_{};
};

// Kills the child's group and reaps the child when run() leaves, by any
// way. The group id is the child's pid, which cannot be reused before the
// reaping here, so the kill never hits a stranger.
class ChildGuard {
public:
    explicit ChildGuard(pid_t pid) noexcept : pid_(pid) {}
    ChildGuard(const ChildGuard&) = delete;
    ChildGuard& operator=(const ChildGuard&) = delete;
    ~ChildGuard() {
        ::kill(-pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }

private:
    pid_t pid_;
};

// Readable once the child has exited; -1 where the kernel has no pidfd,
// and the loop then looks every few milliseconds instead.
Fd open_pidfd(pid_t pid) { return Fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))); }

// The child's end without reaping it, so its pid (and group id) stays
// reserved; nullopt while it runs.
std::optional<siginfo_t> exit_of(pid_t pid) {
    siginfo_t info{};
    for (;;) {
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
            if (info.si_pid == 0) return std::nullopt;
            return info;
        }
        if (errno != EINTR) throw_os_error(errno, "cannot wait for the child");
    }
}

bool has_nul(std::string_view s) noexcept { return s.find('\0') != std::string_view::npos; }

std::string_view entry_name(std::string_view entry) noexcept {
    return entry.substr(0, entry.find('='));
}

// The parent's environ with each override put in place of the entry of the
// same name (or appended). environ is only read: setenv is not thread-safe.
std::vector<std::string> build_environment(const Command& command) {
    const auto& overrides = command.env_overrides;
    for (const auto& [name, value] : overrides) {
        if (name.empty() || name.find('=') != std::string::npos || has_nul(name) || has_nul(value)) {
            throw_os_error(EINVAL, "invalid environment variable name or value '" + name + "'");
        }
    }
    // The last override of a name wins, as with repeated setenv.
    auto find_override = [&](std::string_view name) -> const std::pair<std::string, std::string>* {
        for (auto it = overrides.rbegin(); it != overrides.rend(); ++it) {
            if (it->first == name) return &*it;
        }
        return nullptr;
    };
    std::vector<std::string> env;
    std::vector<std::string_view> placed;
    auto place = [&](const std::pair<std::string, std::string>& o) {
        if (std::find(placed.begin(), placed.end(), o.first) != placed.end()) return;
        placed.push_back(o.first);
        env.push_back(o.first + "=" + o.second);
    };
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        if (const auto* o = find_override(entry_name(text))) {
            place(*o);
        } else {
            env.emplace_back(text);
        }
    }
    for (const auto& o : overrides) {
        if (find_override(o.first) == &o) place(o);
    }
    return env;
}

std::vector<char*> pointers_to(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    pointers.reserve(strings.size() + 1);
    for (auto& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

constexpr std::size_t kPipeSize = 1024 * 1024;

// Appends what is ready on a non-blocking pipe. Returns false once the pipe
// is finished (EOF, or a read error, which empties the capture).
bool drain(int fd, Bytes& capture) {
    // Less room than a full pipe's worth would only split reads; the room
    // beyond what a read fills is never touched.
    for (;;) {
        const std::span<char> room = capture.reserve_tail(kPipeSize);
        const ssize_t n = ::read(fd, room.data(), room.size());
        if (n > 0) {
            capture.commit(static_cast<std::size_t>(n));
            continue;
        }
        if (n == 0) {
            // Nothing came: give back the mapping rather than keep it empty.
            if (capture.empty()) capture = Bytes();
            return false;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
        capture = Bytes();
        return false;
    }
}

// What a pipe holds once the child has exited, without waiting for writers
// that are still alive. Returns true when one still holds the write end.
bool drain_rest(int fd, Bytes& capture) {
    int available = 0;
    if (::ioctl(fd, FIONREAD, &available) < 0) available = 0;
    auto left = static_cast<std::size_t>(available);
    while (left > 0) {
        const std::span<char> room = capture.reserve_tail(left);
        const ssize_t n = ::read(fd, room.data(), left);
        if (n > 0) {
            capture.commit(static_cast<std::size_t>(n));
            left -= static_cast<std::size_t>(n);
        } else if (n == 0) {
            return false;
        } else if (errno != EINTR) {
            break;
        }
    }
    // EOF tells that no writer is left; anything else that one still is.
    for (;;) {
        char byte = 0;
        const ssize_t n = ::read(fd, &byte, 1);
        if (n == 0) return false;
        if (n > 0) {
            capture.append(std::string_view(&byte, 1));
            return true;
        }
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK;
    }
}

void prepare_read_end(int fd) {
    // A larger pipe means fewer wake-ups for a child that writes a lot; the
    // size is only a hint, so failure is fine.
    ::fcntl(fd, F_SETPIPE_SZ, static_cast<int>(kPipeSize));
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        throw_os_error(errno, "cannot make pipe non-blocking");
    }
}

int poll_timeout(std::chrono::steady_clock::time_point deadline) {
    using namespace std::chrono;
    const auto left = deadline - steady_clock::now();
    if (left <= steady_clock::duration::zero()) return 0;
    // Rounded up so the loop does not spin through the last sub-millisecond.
    return static_cast<int>(std::min<milliseconds::rep>(ceil<milliseconds>(left).count(), 24 * 3600 * 1000));
}

// 'it'\''s' for it's: nothing is special inside single quotes but the quote.
std::string shell_quote(std::string_view word) {
    std::string quoted = "'";
    for (const char c : word) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

}  // namespace

std::string shell_line(const Command& command, const std::filesystem::path& default_dir) {
    // Appended piece by piece: g++ 12 at -O2 warns (-Wrestrict) on " " + a string.
    std::string line = "cd ";
    line += shell_quote(command.working_dir.value_or(default_dir).string());
    line += " &&";
    for (const auto& [name, value] : command.env_overrides) {
        line += ' ';
        line += name;
        line += '=';
        line += shell_quote(value);
    }
    line += ' ';
    line += shell_quote(command.program);
    for (const auto& arg : command.args) {
        line += ' ';
        line += shell_quote(arg);
    }
    line += " </dev/null";
    return line;
}

std::string os_error_text(int errno_value) {
    // strerrordesc_np, unlike strerror, is thread-safe; it knows no text for
    // unknown numbers, so those read as strerror would put them.
    const std::string number = std::to_string(errno_value);
    const char* text = ::strerrordesc_np(errno_value);
    return (text != nullptr ? std::string(text) : "Unknown error " + number) + " (os error " + number + ")";
}

Output run(const Command& command) {
    const std::string what = "cannot start " + command.program;
    // glibc would report this too, but only after work that is pointless here.
    if (command.program.empty()) throw_os_error(ENOENT, what);
    if (has_nul(command.program)) throw_os_error(EINVAL, what);
    for (const auto& arg : command.args) {
        if (has_nul(arg)) throw_os_error(EINVAL, what + ": argument contains a NUL byte");
    }

    std::vector<std::string> argv_strings;
    argv_strings.reserve(command.args.size() + 1);
    argv_strings.push_back(command.program);
    argv_strings.insert(argv_strings.end(), command.args.begin(), command.args.end());
    std::vector<char*> argv = pointers_to(argv_strings);
    std::vector<std::string> env_strings = build_environment(command);
    std::vector<char*> envp = pointers_to(env_strings);

    Pipe in = make_pipe();
    Pipe out = make_pipe();
    Pipe err = make_pipe();
    // The child reads EOF at once.
    in.write_end.reset();

    FileActions actions;
    // The stdin pipe was made first, so its read end has the lowest number and
    // no dup2 below overwrites a source that a later one still needs.
    actions.dup2(in.read_end.get(), STDIN_FILENO);
    actions.dup2(out.write_end.get(), STDOUT_FILENO);
    actions.dup2(err.write_end.get(), STDERR_FILENO);
    std::string dir;
    if (command.working_dir) {
        dir = command.working_dir->string();
        actions.chdir(dir.c_str());
    }
    const SpawnAttributes attributes;
    throw_if_interrupted();

    const auto started = std::chrono::steady_clock::now();
    pid_t pid = -1;
    // posix_spawnp uses the program as is when it has a slash.
    const int spawn_rc = ::posix_spawnp(&pid, command.program.c_str(), actions.get(),
                                        attributes.get(), argv.data(), envp.data());
    if (spawn_rc != 0) throw_os_error(spawn_rc, what);
    const ChildGuard guard(pid);
    const TrackedGroup tracked(pid);
    in.read_end.reset();
    out.write_end.reset();
    err.write_end.reset();

    Output result;
    prepare_read_end(out.read_end.get());
    prepare_read_end(err.read_end.get());
    const Fd pidfd = open_pidfd(pid);
    std::array<pollfd, 3> fds{pollfd{out.read_end.get(), POLLIN, 0}, pollfd{err.read_end.get(), POLLIN, 0},
                              pollfd{pidfd.get(), POLLIN, 0}};
    std::array<Bytes*, 2> captures{&result.stdout_bytes, &result.stderr_bytes};
    const bool limited = command.time_limit.has_value();
    const auto deadline = started + command.time_limit.value_or(std::chrono::milliseconds(0));

    std::optional<siginfo_t> ended;
    while (!(ended = exit_of(pid))) {
        // Checked on every pass, not only on poll time-outs: a child that
        // writes without pause keeps poll from ever timing out.
        if (limited && !result.timed_out && std::chrono::steady_clock::now() >= deadline) {
            ::kill(-pid, SIGKILL);
            result.timed_out = true;
        }
        int timeout = (limited && !result.timed_out) ? poll_timeout(deadline) : -1;
        if (pidfd.get() < 0) timeout = timeout < 0 ? 10 : std::min(timeout, 10);
        const int ready = ::poll(fds.data(), fds.size(), timeout);
        if (ready < 0) {
            if (errno == EINTR) continue;
            throw_os_error(errno, "cannot wait for " + command.program);
        }
        for (std::size_t i = 0; i < captures.size(); ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            if (!drain(fds[i].fd, *captures[i])) fds[i].fd = -1;
        }
    }
    for (std::size_t i = 0; i < captures.size(); ++i) {
        if (fds[i].fd >= 0 && drain_rest(fds[i].fd, *captures[i])) result.output_held_open = true;
    }
    // The guard then kills what the child left in its group, and reaps it.

    throw_if_interrupted();
    const siginfo_t& info = *ended;
    if (info.si_code == CLD_EXITED) {
        result.exit_code = info.si_status;
    } else {
        result.exit_code = -1;
        result.term_signal = info.si_status;
    }
    return result;
}

}  // namespace platform
