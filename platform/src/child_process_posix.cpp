#include "platform/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <system_error>
#include <thread>

#include "leftovers_posix.hpp"
#include "pipe_reader_posix.hpp"
#include "platform/errors.hpp"
#include "platform/stop.hpp"
#include "runner.hpp"
#include "spawn_support_posix.hpp"
#include "stop_registry_posix.hpp"

extern char** environ;

namespace platform {
namespace {

[[noreturn]] void throw_errno(int error, const std::string& what) {
    throw_os_error(std::error_code(error, std::system_category()), what);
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

Pipe make_pipe() {
    const std::array<int, 2> fds = detail::make_pipe();
    return Pipe{Fd(fds[0]), Fd(fds[1])};
}

class FileActions {
public:
    FileActions() {
        if (const int rc = ::posix_spawn_file_actions_init(&actions_); rc != 0) {
            throw_errno(rc, "posix_spawn_file_actions_init");
        }
    }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    ~FileActions() { ::posix_spawn_file_actions_destroy(&actions_); }

    void dup2(int fd, int target) { check(::posix_spawn_file_actions_adddup2(&actions_, fd, target)); }
    // Not in POSIX before 2024 under this name, but glibc, musl, macOS and
    // the BSDs all have it.
    void chdir(const char* dir) { check(::posix_spawn_file_actions_addchdir_np(&actions_, dir)); }
    const posix_spawn_file_actions_t* get() const noexcept { return &actions_; }

private:
    static void check(int rc) {
        if (rc != 0) throw_errno(rc, "posix_spawn_file_actions");
    }
    posix_spawn_file_actions_t actions_{};
};

class SpawnAttributes {
public:
    SpawnAttributes() {
        if (const int rc = ::posix_spawnattr_init(&attr_); rc != 0) throw_errno(rc, "posix_spawnattr_init");
        // The child must not inherit ignored signals (SIGPIPE above all, and
        // the SIGUSR1/SIGUSR2 a suite ignores) or the caller's signal mask.
        sigset_t defaults;
        ::sigfillset(&defaults);
        ::sigdelset(&defaults, SIGKILL);
        ::sigdelset(&defaults, SIGSTOP);
        sigset_t empty;
        ::sigemptyset(&empty);
        short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
#ifdef POSIX_SPAWN_SETSID
        // A session of its own: no controlling terminal, so a tool that
        // opens /dev/tty fails at once instead of being stopped by SIGTTIN
        // while the caller waits. It leads its own process group too: a
        // tool that signals its group (kill 0) does not reach us, and all
        // it leaves in that group can be killed at once.
        flags |= POSIX_SPAWN_SETSID;
#else
        flags |= POSIX_SPAWN_SETPGROUP;
        check(::posix_spawnattr_setpgroup(&attr_, 0));
#endif
#ifdef POSIX_SPAWN_CLOEXEC_DEFAULT
        // Only the three descriptors handed over reach the child.
        flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
#endif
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
            throw_errno(rc, "posix_spawnattr");
        }
    }
    posix_spawnattr_t attr_{};
};

// Reaps the child once it has exited, waiting up to `bound` for that.
void reap_within(pid_t pid, std::chrono::milliseconds bound) noexcept {
    const auto until = std::chrono::steady_clock::now() + bound;
    for (auto pause = std::chrono::milliseconds(1);; pause = std::min(pause * 2, std::chrono::milliseconds(16))) {
        const pid_t rc = ::waitpid(pid, nullptr, WNOHANG);
        if (rc == pid || (rc < 0 && errno != EINTR)) return;
        if (std::chrono::steady_clock::now() >= until) return;
        std::this_thread::sleep_for(pause);
    }
}

// When run() leaves, by any way: kills the child's group, ends what it left
// behind and reaps the child. The group id is the child's pid, which cannot
// be reused before the reaping here, so the kill never hits a stranger. A
// child whose status a tracer still holds is not waited for long: it is
// reaped by a later sweep, where there is one.
class ChildGuard {
public:
    ChildGuard(pid_t pid, detail::Leftovers& leftovers) noexcept : pid_(pid), leftovers_(leftovers) {}
    ChildGuard(const ChildGuard&) = delete;
    ChildGuard& operator=(const ChildGuard&) = delete;
    ~ChildGuard() {
        ::kill(-pid_, SIGKILL);
        leftovers_.end_all();
        reap_within(pid_, bound_);
    }

    // The run has already waited for its exit in vain.
    void stop_waiting() noexcept { bound_ = std::chrono::milliseconds(0); }

private:
    pid_t pid_;
    detail::Leftovers& leftovers_;
    std::chrono::milliseconds bound_{2000};
};

// The child's end, or its stop, without reaping it, so its pid (and group
// id) stays reserved; nullopt while it runs.
std::optional<siginfo_t> change_of(pid_t pid) {
    siginfo_t info{};
    for (;;) {
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WSTOPPED | WNOHANG | WNOWAIT) == 0) {
            if (info.si_pid == 0) return std::nullopt;
            return info;
        }
        if (errno != EINTR) throw_os_error(last_os_error(), "cannot wait for the child");
    }
}

// Waits for the child's exit report up to `bound`, without reaping it.
std::optional<siginfo_t> exit_within(pid_t pid, std::chrono::milliseconds bound) {
    const auto until = std::chrono::steady_clock::now() + bound;
    for (auto pause = std::chrono::milliseconds(1);; pause = std::min(pause * 2, std::chrono::milliseconds(16))) {
        siginfo_t info{};
        const int rc = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
        if (rc == 0 && info.si_pid != 0) return info;
        if (rc < 0 && errno != EINTR) return std::nullopt;
        if (std::chrono::steady_clock::now() >= until) return std::nullopt;
        std::this_thread::sleep_for(pause);
    }
}

using detail::has_nul;

// The parent's environ merged with the command's changes. environ is only
// read: setenv is not thread-safe. Entries that stay are pointed at, not
// copied: a run is started far more often than the environment changes.
struct Environment {
    std::vector<std::string> made;  // the overrides' entries
    std::vector<char*> entries;     // null-terminated, for posix_spawn
};

// Raw bytes, length first: this runs for every inherited entry of every
// run, and a debug build makes each library call count.
bool same_bytes(std::string_view a, std::string_view b) noexcept {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size()) == 0;
}

// `mark`, when not empty, is added last, in place of any inherited entry of
// its name (the caller's own mark, when it is itself a tool).
Environment build_environment(const Command& command, const std::string& mark) {
    const auto& overrides = command.env_overrides;
    for (const auto& [name, value] : overrides) {
        if (!detail::valid_env_name(name) || has_nul(value)) {
            throw_errno(EINVAL, "invalid environment variable name or value '" + name + "'");
        }
    }
    std::size_t count = 0;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) ++count;
    // Sized once: this runs for every tool run, and growing costs more than counting.
    std::vector<char*> inherited;
    std::vector<std::string_view> inherited_names;
    inherited.reserve(count);
    inherited_names.reserve(count);
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        inherited.push_back(*entry);
        const char* equals = std::strchr(*entry, '=');
        inherited_names.emplace_back(*entry, equals != nullptr ? static_cast<std::size_t>(equals - *entry)
                                                               : std::strlen(*entry));
    }
    std::vector<std::string_view> override_names;
    override_names.reserve(overrides.size());
    for (const auto& o : overrides) override_names.emplace_back(o.first);
    std::vector<std::string_view> removal_names(command.env_removals.begin(), command.env_removals.end());
    const std::string_view mark_name = std::string_view(mark).substr(0, mark.find('='));
    if (!mark.empty()) removal_names.push_back(mark_name);

    const std::vector<detail::EnvEntry> merged =
        detail::merge_environment<char>(inherited_names, override_names, removal_names, same_bytes);
    Environment env;
    // Never reallocated, so the pointers into it stay valid.
    env.made.reserve(overrides.size());
    env.entries.reserve(merged.size() + 2);
    for (const detail::EnvEntry& e : merged) {
        if (e.inherited) {
            env.entries.push_back(inherited[e.index]);
        } else if (!mark.empty() && same_bytes(overrides[e.index].first, mark_name)) {
            // The run's mark is not the caller's to set.
            continue;
        } else {
            env.made.push_back(overrides[e.index].first + "=" + overrides[e.index].second);
            env.entries.push_back(env.made.back().data());
        }
    }
    if (!mark.empty()) env.entries.push_back(const_cast<char*>(mark.c_str()));
    env.entries.push_back(nullptr);
    return env;
}

std::vector<char*> pointers_to(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    pointers.reserve(strings.size() + 1);
    for (auto& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

// How long an ended run waits to hear of its child's exit.
constexpr std::chrono::milliseconds kEndedRunBound{1000};

constexpr std::size_t kPipeSize = 1024 * 1024;
// A pipe is widened only once its stream has passed this: a larger pipe
// costs its making and freeing, and most tools write far less.
constexpr std::size_t kWidenAfter = 64 * 1024;

void prepare_read_end(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        throw_os_error(last_os_error(), "cannot make pipe non-blocking");
    }
}

// How long one poll may wait. A stopped child wakes nothing, and without an
// exit watch neither does an exited one, so the loop looks now and then.
int poll_timeout(std::optional<std::chrono::milliseconds> until_deadline, bool exit_watched, int& idle_wait) {
    // Short runs end within a few milliseconds: look soon, then less often.
    constexpr int kStopCheck = 50;
    const int cap = exit_watched ? kStopCheck : (idle_wait = std::min(idle_wait * 2, 16));
    if (!until_deadline) return cap;
    return static_cast<int>(std::min<std::chrono::milliseconds::rep>(until_deadline->count(), cap));
}

}  // namespace

Output run(const Command& command) {
    const std::string what = "cannot start " + command.program;
    // glibc would report this too, but only after work that is pointless here.
    if (command.program.empty()) throw_errno(ENOENT, what);
    if (has_nul(command.program)) throw_errno(EINVAL, what);
    detail::check_arguments(command, what, EINVAL);

    std::vector<std::string> argv_strings;
    argv_strings.reserve(command.args.size() + 1);
    argv_strings.push_back(command.program);
    argv_strings.insert(argv_strings.end(), command.args.begin(), command.args.end());
    std::vector<char*> argv = pointers_to(argv_strings);
    const std::string mark = detail::run_mark();
    Environment environment = build_environment(command, mark);

    Pipe in = make_pipe();
    Pipe out;
    Fd out_file;
    if (command.stdout_file) {
        // Opened here rather than by the spawn, so that a failure names the
        // file rather than the program.
        out_file = Fd(::open(command.stdout_file->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666));
        if (out_file.get() < 0) {
            throw_os_error(last_os_error(), "cannot open " + command.stdout_file->string() +
                                                " for the standard output of " + command.program);
        }
    } else {
        out = make_pipe();
    }
    Pipe err = make_pipe();
    // The child reads EOF at once.
    in.write_end.reset();

    FileActions actions;
    // The stdin pipe was made first, so its read end has the lowest number and
    // no dup2 below overwrites a source that a later one still needs.
    actions.dup2(in.read_end.get(), STDIN_FILENO);
    actions.dup2(command.stdout_file ? out_file.get() : out.write_end.get(), STDOUT_FILENO);
    actions.dup2(err.write_end.get(), STDERR_FILENO);
    std::string dir;
    if (command.working_dir) {
        dir = command.working_dir->native();
        actions.chdir(dir.c_str());
    }
    const SpawnAttributes attributes;
    throw_if_interrupted();

    const auto started = std::chrono::steady_clock::now();
    detail::Leftovers leftovers;
    pid_t pid = -1;
    int spawn_rc = 0;
    detail::HeldSignals signals_held;
    {
        const detail::SpawnSection section;
        // posix_spawnp uses the program as is when it has a slash.
        spawn_rc = ::posix_spawnp(&pid, command.program.c_str(), actions.get(), attributes.get(), argv.data(),
                                  environment.entries.data());
    }
    if (spawn_rc != 0) throw_errno(spawn_rc, what);
    leftovers.attach(pid, mark);
    ChildGuard guard(pid, leftovers);
    const detail::TrackedGroup tracked(pid);
    signals_held.release();
    in.read_end.reset();
    out.write_end.reset();
    out_file.reset();
    err.write_end.reset();

    Output result;
    result.pid = pid;
    // Without a pipe the stream stays out of the poll (a negative fd).
    if (!command.stdout_file) prepare_read_end(out.read_end.get());
    prepare_read_end(err.read_end.get());
    const Fd exit_watch(detail::open_exit_watch(pid));
    std::array<pollfd, 3> fds{pollfd{out.read_end.get(), POLLIN, 0}, pollfd{err.read_end.get(), POLLIN, 0},
                              pollfd{exit_watch.get(), POLLIN, 0}};
    std::array<Bytes*, 2> captures{&result.stdout_bytes, &result.stderr_bytes};
    const std::array<std::string, 2> read_what{"cannot read the stdout of " + command.program,
                                               "cannot read the stderr of " + command.program};
    constexpr std::array<StreamId, 2> kStreams{StreamId::out, StreamId::err};
    const detail::RunLimits limits(command, started);
    const auto end_run = [&] { ::kill(-pid, SIGKILL); };
    const auto note_over_limit = [&](std::size_t i) {
        detail::RunLimits::note_over_limit(result, kStreams[i]);
        end_run();
    };

    std::array<bool, 2> widened{false, false};
    int idle_wait = 1;
    std::optional<siginfo_t> ended;
    // The child exited while traced: its status comes once the tracer is gone.
    bool held_by_tracer = false;
    // Or it may have (nothing tells where the OS gives no exit watch): the
    // run stopped waiting for it.
    bool given_up = false;
    // Since the run was ended (time-out, stop, output limit): a child that
    // is not heard of within a bound is not waited for (a tracer that moved
    // out of reach holds it).
    std::optional<std::chrono::steady_clock::time_point> ended_at;
    for (;;) {
        const std::optional<siginfo_t> change = change_of(pid);
        if (change && change->si_code == CLD_STOPPED) {
            // Its group gets no SIGCONT from a terminal that it does not
            // have: waiting would never end.
            if (!result.end.stopped) {
                result.end.stopped = true;
                result.end.signal = change->si_status;
                end_run();
            }
        } else if (change) {
            ended = change;
            break;
        }
        if (limits.deadline_reached(result)) end_run();
        if (!ended_at && (result.timed_out || result.end.stopped || result.over_limit || stop_signal() != 0)) {
            ended_at = std::chrono::steady_clock::now();
        }
        if (ended_at && std::chrono::steady_clock::now() - *ended_at >= kEndedRunBound) {
            given_up = true;
            break;
        }
        const int timeout = poll_timeout(limits.until_deadline(result), fds[2].fd >= 0, idle_wait);
        const int ready = ::poll(fds.data(), fds.size(), timeout);
        if (ready < 0) {
            if (errno == EINTR) continue;
            throw_os_error(last_os_error(), "cannot wait for " + command.program);
        }
        if ((fds[2].fd >= 0 && fds[2].revents != 0) || (fds[2].fd < 0 && ready == 0)) {
            if (!change_of(pid) && detail::exit_held_by_tracer(pid, exit_watch.get())) {
                held_by_tracer = true;
                break;
            }
            // Readable once the child has exited, even while a tracer holds
            // its status: polled again, it would only spin.
            if (fds[2].revents != 0) fds[2].fd = -1;
        }
        for (std::size_t i = 0; i < captures.size(); ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            idle_wait = 1;
            switch (detail::drain_ready(fds[i].fd, *captures[i], command.output_limit, read_what[i])) {
                case detail::PipeState::open:
                    if (!widened[i] && captures[i]->size() >= kWidenAfter) {
                        detail::enlarge_pipe(fds[i].fd, kPipeSize);
                        widened[i] = true;
                    }
                    break;
                case detail::PipeState::finished: fds[i].fd = -1; break;
                case detail::PipeState::over_limit:
                    fds[i].fd = -1;
                    note_over_limit(i);
                    break;
            }
        }
    }
    for (std::size_t i = 0; i < captures.size(); ++i) {
        if (fds[i].fd < 0) continue;
        const detail::PipeRest rest = detail::drain_rest(fds[i].fd, *captures[i], command.output_limit, read_what[i]);
        if (rest.held_open) result.output_held_open = true;
        if (rest.over_limit) note_over_limit(i);
    }
    // The guard then reaps the child; what it left is ended first, here,
    // so that the caller learns which ones those were (the group is killed
    // only once they are listed).
    if (given_up) end_run();
    result.left_running = leftovers.end_all();
    // What the tool left is dead by now where the sweep finds it; elsewhere
    // a signal its group sends after this is noted for no run, and stops
    // nothing either.
    result.signals_sent = tracked.take_signals_sent();
    // With the tracer ended (it is among what the tool left, or in its
    // group), the child's status comes to this process.
    if (held_by_tracer || given_up) {
        ended = exit_within(pid, held_by_tracer ? kEndedRunBound : std::chrono::milliseconds(100));
        if (!ended) guard.stop_waiting();
    }

    throw_if_interrupted();
    if (ended && ended->si_code == CLD_EXITED) {
        result.end.code = ended->si_status;
    } else if (ended && !result.end.stopped) {
        result.end.signal = ended->si_status;
    }
    return result;
}

}  // namespace platform
