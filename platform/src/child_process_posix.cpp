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
#include "unique_fd_posix.hpp"

extern char** environ;

namespace platform {
namespace {

[[noreturn]] void throw_errno(int error, const std::string& what) {
    throw_os_error(std::error_code(error, std::system_category()), what);
}

using detail::Pipe;
using detail::UniqueFd;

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
// How long a pipe's write end may outlive the tool, in a child another run
// was starting, before a writer is taken to be still there.
constexpr std::chrono::milliseconds kLetGoBound{200};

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

// The child's three streams, and the ends of them this process keeps.
struct Streams {
    Pipe in;
    Pipe out;
    UniqueFd out_file;
    Pipe err;

    // Once the child has its own copies: the reads then see EOF when it
    // and all that inherited them are gone.
    void close_child_ends() noexcept {
        in.read_end.reset();
        out.write_end.reset();
        out_file.reset();
        err.write_end.reset();
    }
};

Streams open_streams(const Command& command) {
    Streams streams;
    streams.in = detail::make_pipe();
    if (command.stdout_file) {
        // Opened here rather than by the spawn, so that a failure names the
        // file rather than the program.
        streams.out_file =
            UniqueFd(::open(command.stdout_file->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666));
        if (!streams.out_file.valid()) {
            throw_os_error(last_os_error(), "cannot open " + command.stdout_file->string() +
                                                " for the standard output of " + command.program);
        }
    } else {
        streams.out = detail::make_pipe();
    }
    streams.err = detail::make_pipe();
    // The child reads EOF at once.
    streams.in.write_end.reset();
    return streams;
}

// How the child is started: where its streams go, its directory, its
// signals and its session.
class Launch {
public:
    Launch(const Command& command, const Streams& streams) {
        // The stdin pipe was made first, so its read end has the lowest number and
        // no dup2 below overwrites a source that a later one still needs.
        actions_.dup2(streams.in.read_end.get(), STDIN_FILENO);
        actions_.dup2(command.stdout_file ? streams.out_file.get() : streams.out.write_end.get(), STDOUT_FILENO);
        actions_.dup2(streams.err.write_end.get(), STDERR_FILENO);
        if (command.working_dir) {
            dir_ = command.working_dir->native();
            actions_.chdir(dir_.c_str());
        }
    }

    pid_t start(const std::string& program, char* const* argv, char* const* envp, const std::string& what) const {
        pid_t pid = -1;
        int spawn_rc = 0;
        {
            const detail::SpawnSection section;
            // posix_spawnp uses the program as is when it has a slash.
            spawn_rc = ::posix_spawnp(&pid, program.c_str(), actions_.get(), attributes_.get(), argv, envp);
        }
        if (spawn_rc != 0) throw_errno(spawn_rc, what);
        return pid;
    }

private:
    FileActions actions_;
    std::string dir_;
    const SpawnAttributes attributes_;
};

// How the wait for the child ended.
struct Waited {
    std::optional<siginfo_t> ended;
    // The child exited while traced: its status comes once the tracer is gone.
    bool held = false;
    // Or it may have (nothing tells where the OS gives no exit watch): the
    // run stopped waiting for it.
    bool given_up = false;
};

// Reads the child's two streams while it runs, and ends the run at its
// deadline, its output limit, its stop or the caller's.
class Pump {
public:
    Pump(const Command& command, pid_t pid, const Streams& streams, std::chrono::steady_clock::time_point started,
         Output& result)
        : command_(command),
          pid_(pid),
          result_(result),
          limits_(command, started),
          read_what_{"cannot read the stdout of " + command.program, "cannot read the stderr of " + command.program} {
        // Without a pipe the stream stays out of the poll (a negative fd).
        if (!command.stdout_file) prepare_read_end(streams.out.read_end.get());
        prepare_read_end(streams.err.read_end.get());
        exit_watch_ = detail::open_exit_watch(pid);
        fds_ = {pollfd{streams.out.read_end.get(), POLLIN, 0}, pollfd{streams.err.read_end.get(), POLLIN, 0},
                pollfd{exit_watch_.get(), POLLIN, 0}};
    }

    Waited wait();
    // What the pipes still hold once the child has ended.
    void drain_rest();
    void end_run() const noexcept { ::kill(-pid_, SIGKILL); }

private:
    void read_ready();
    bool drain_once();
    void wait_for_hangup();
    void note_over_limit(std::size_t i) {
        detail::RunLimits::note_over_limit(result_, kStreams[i]);
        end_run();
    }

    static constexpr std::array<StreamId, 2> kStreams{StreamId::out, StreamId::err};
    const Command& command_;
    const pid_t pid_;
    Output& result_;
    const detail::RunLimits limits_;
    const std::array<std::string, 2> read_what_;
    std::array<Bytes*, 2> captures_{&result_.stdout_bytes, &result_.stderr_bytes};
    UniqueFd exit_watch_;
    std::array<pollfd, 3> fds_{};
    std::array<bool, 2> widened_{false, false};
    std::array<bool, 2> held_open_{false, false};
    int idle_wait_ = 1;
};

Waited Pump::wait() {
    Waited waited;
    // Since the run was ended (time-out, stop, output limit): a child that
    // is not heard of within a bound is not waited for (a tracer that moved
    // out of reach holds it).
    std::optional<std::chrono::steady_clock::time_point> ended_at;
    for (;;) {
        const std::optional<siginfo_t> change = change_of(pid_);
        if (change && change->si_code == CLD_STOPPED) {
            // Its group gets no SIGCONT from a terminal that it does not
            // have: waiting would never end.
            if (!result_.end.stopped) {
                result_.end.stopped = true;
                result_.end.signal = change->si_status;
                end_run();
            }
        } else if (change) {
            waited.ended = change;
            return waited;
        }
        if (limits_.deadline_reached(result_)) end_run();
        if (!ended_at && (result_.timed_out || result_.end.stopped || result_.over_limit || stop_signal() != 0)) {
            ended_at = std::chrono::steady_clock::now();
        }
        if (ended_at && std::chrono::steady_clock::now() - *ended_at >= kEndedRunBound) {
            waited.given_up = true;
            return waited;
        }
        const int timeout = poll_timeout(limits_.until_deadline(result_), fds_[2].fd >= 0, idle_wait_);
        const int ready = ::poll(fds_.data(), fds_.size(), timeout);
        if (ready < 0) {
            if (errno == EINTR) continue;
            throw_os_error(last_os_error(), "cannot wait for " + command_.program);
        }
        if ((fds_[2].fd >= 0 && fds_[2].revents != 0) || (fds_[2].fd < 0 && ready == 0)) {
            if (!change_of(pid_) && detail::exit_held_by_tracer(pid_, exit_watch_.get())) {
                waited.held = true;
                return waited;
            }
            // Readable once the child has exited, even while a tracer holds
            // its status: polled again, it would only spin.
            if (fds_[2].revents != 0) fds_[2].fd = -1;
        }
        read_ready();
    }
}

void Pump::read_ready() {
    for (std::size_t i = 0; i < captures_.size(); ++i) {
        if (fds_[i].fd < 0 || fds_[i].revents == 0) continue;
        idle_wait_ = 1;
        switch (detail::drain_ready(fds_[i].fd, *captures_[i], command_.output_limit, read_what_[i])) {
            case detail::PipeState::open:
                if (!widened_[i] && captures_[i]->size() >= kWidenAfter) {
                    detail::enlarge_pipe(fds_[i].fd, kPipeSize);
                    widened_[i] = true;
                }
                break;
            case detail::PipeState::finished: fds_[i].fd = -1; break;
            case detail::PipeState::over_limit:
                fds_[i].fd = -1;
                note_over_limit(i);
                break;
        }
    }
}

void Pump::drain_rest() {
    if (!drain_once()) return;
    // A child that another run was starting holds a copy of every
    // descriptor until its program starts, and lets go of the close-on-exec
    // ones a moment after the run that started it has heard it did. Once
    // none is being started, that moment is waited out: a writer left then
    // is the tool's.
    const detail::NoSpawnUnderway no_spawn;
    wait_for_hangup();
    drain_once();
}

void Pump::wait_for_hangup() {
    // Asking for no event, poll reports a hang-up alone.
    std::array<pollfd, 2> pipes{pollfd{fds_[0].fd, 0, 0}, pollfd{fds_[1].fd, 0, 0}};
    const auto until = std::chrono::steady_clock::now() + kLetGoBound;
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return;
        const int ready = ::poll(pipes.data(), pipes.size(), static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR) return;
        for (pollfd& pipe : pipes) {
            if (pipe.revents != 0) pipe.fd = -1;
        }
        if (pipes[0].fd < 0 && pipes[1].fd < 0) return;
    }
}

// Whether a pipe that may still be read has a writer left.
bool Pump::drain_once() {
    bool held = false;
    for (std::size_t i = 0; i < captures_.size(); ++i) {
        if (fds_[i].fd < 0) continue;
        const detail::PipeRest rest = detail::drain_rest(fds_[i].fd, *captures_[i], command_.output_limit, read_what_[i]);
        held_open_[i] = rest.held_open;
        if (rest.over_limit) {
            note_over_limit(i);
        } else if (rest.held_open) {
            held = true;
            continue;
        }
        fds_[i].fd = -1;
    }
    result_.output_held_open = held_open_[0] || held_open_[1];
    return held;
}

std::vector<std::string> argv_of(const Command& command) {
    std::vector<std::string> argv;
    argv.reserve(command.args.size() + 1);
    argv.push_back(command.program);
    argv.insert(argv.end(), command.args.begin(), command.args.end());
    return argv;
}

}  // namespace

Output run(const Command& command) {
    const std::string what = "cannot start " + command.program;
    // glibc would report this too, but only after work that is pointless here.
    if (command.program.empty()) throw_errno(ENOENT, what);
    if (has_nul(command.program)) throw_errno(EINVAL, what);
    detail::check_arguments(command, what, EINVAL);

    std::vector<std::string> argv_strings = argv_of(command);
    std::vector<char*> argv = pointers_to(argv_strings);
    const std::string mark = detail::run_mark();
    Environment environment = build_environment(command, mark);
    Streams streams = open_streams(command);
    const Launch launch(command, streams);
    throw_if_interrupted();

    const auto started = std::chrono::steady_clock::now();
    detail::Leftovers leftovers;
    // A tool that signals the suite at once is known as the tool by then.
    detail::HeldSignals signals_held;
    const pid_t pid = launch.start(command.program, argv.data(), environment.entries.data(), what);
    leftovers.attach(pid, mark);
    ChildGuard guard(pid, leftovers);
    const detail::TrackedGroup tracked(pid);
    signals_held.release();
    streams.close_child_ends();

    Output result;
    result.pid = pid;
    Pump pump(command, pid, streams, started, result);
    Waited waited = pump.wait();
    pump.drain_rest();
    // The guard then reaps the child; what it left is ended first, here,
    // so that the caller learns which ones those were (the group is killed
    // only once they are listed).
    if (waited.given_up) pump.end_run();
    result.left_running = leftovers.end_all();
    // What the tool left is dead by now where the sweep finds it; elsewhere
    // a signal its group sends after this is noted for no run, and stops
    // nothing either.
    result.signals_sent = tracked.take_signals_sent();
    // With the tracer ended (it is among what the tool left, or in its
    // group), the child's status comes to this process.
    if (waited.held || waited.given_up) {
        waited.ended = exit_within(pid, waited.held ? kEndedRunBound : std::chrono::milliseconds(100));
        if (!waited.ended) guard.stop_waiting();
    }

    throw_if_interrupted();
    if (waited.ended && waited.ended->si_code == CLD_EXITED) {
        result.end.code = waited.ended->si_status;
    } else if (waited.ended && !result.end.stopped) {
        result.end.signal = waited.ended->si_status;
    }
    return result;
}

}  // namespace platform
