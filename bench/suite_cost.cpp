// The suite's own cost: the whole suite beside the bare runs of the same
// tool command lines on the very fixtures it writes.
//
//   bench_suite_cost GOLDEN_LIVE TOOL [ROUNDS [IDLE]]
//
// First the suite runs once with this program as its tool. Each of those
// runs records the home it was given (a copy of the sandbox with every
// fixture in it), its arguments, its working directory and the variables
// that name the home, then runs TOOL as asked and records its exit code.
// Then come ROUNDS rounds of: the suite (tool TOOL, fresh sandboxes), and a
// process of this program that replays the recorded command lines on the
// recorded homes, put back at their own paths, with nothing but
// posix_spawn, three pipes, poll and waitpid. A third contender does the bare runs with each home
// copied into place right before its run and removed right after: what a
// fresh home per run costs on that filesystem, whoever makes it. Their
// order is reversed every other round. IDLE processes that only sleep
// stand by meanwhile, so a cost that grows with the machine's process
// count shows.
//
// Prints medians (and minima) of wall time and cpu time (user + system of
// the process and everything it waited for), and their ratios. Stdout and
// stderr of each go to /dev/null. Linux and other POSIX systems with
// posix_spawn_file_actions_addchdir_np.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "wait_status.hpp"

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr const char* kRecordDir = "BENCH_SUITE_COST_RECORD";
constexpr const char* kRecordTool = "BENCH_SUITE_COST_TOOL";

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "bench_suite_cost: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(2);
}

std::string read_all(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) die("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void write_all(const fs::path& path, std::string_view bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!file) die("cannot write " + path.string());
}

// One recorded run. Stored as "key\0value\0" pairs; `env` values are
// NAME=VALUE entries, `arg`s in order.
struct Recorded {
    std::string home;
    std::string cwd;
    long suite_pid = 0;
    int exit_code = -1;
    std::vector<std::string> args;
    std::vector<std::string> env;
};

std::string encode(const Recorded& r) {
    std::string out;
    const auto field = [&](std::string_view key, std::string_view value) {
        out.append(key).push_back('\0');
        out.append(value).push_back('\0');
    };
    field("home", r.home);
    field("cwd", r.cwd);
    field("suite_pid", std::to_string(r.suite_pid));
    field("exit", std::to_string(r.exit_code));
    for (const auto& a : r.args) field("arg", a);
    for (const auto& e : r.env) field("env", e);
    field("end", "");
    return out;
}

// All records of `bytes`, one after the other.
std::vector<Recorded> decode(std::string_view bytes) {
    std::vector<Recorded> runs;
    Recorded r;
    while (!bytes.empty()) {
        const auto take = [&] {
            const auto nul = bytes.find('\0');
            if (nul == std::string_view::npos) throw std::runtime_error("a record is cut short");
            const std::string value(bytes.substr(0, nul));
            bytes.remove_prefix(nul + 1);
            return value;
        };
        const std::string key = take();
        const std::string value = take();
        if (key == "home") r.home = value;
        else if (key == "cwd") r.cwd = value;
        else if (key == "suite_pid") r.suite_pid = std::stol(value);
        else if (key == "exit") r.exit_code = std::stoi(value);
        else if (key == "arg") r.args.push_back(value);
        else if (key == "env") r.env.push_back(value);
        else if (key == "end") runs.push_back(std::exchange(r, Recorded{}));
    }
    return runs;
}

// ---- as the suite's tool ---------------------------------------------------

int record(const fs::path& dir, const char* tool, int argc, char** argv) {
    const char* home = std::getenv("HOME");
    if (home == nullptr) die("no HOME");
    fs::path slot;
    for (int k = 0;; ++k) {
        slot = dir / std::to_string(k);
        if (::mkdir(slot.c_str(), 0700) == 0) break;
        if (errno != EEXIST) die("cannot make " + slot.string());
    }
    Recorded r;
    r.home = home;
    r.cwd = fs::current_path().string();
    r.suite_pid = static_cast<long>(::getppid());
    for (int i = 1; i < argc; ++i) r.args.emplace_back(argv[i]);
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view entry(*e);
        const auto eq = entry.find('=');
        if (eq != std::string_view::npos && entry.substr(eq + 1).find(home) != std::string_view::npos) {
            r.env.emplace_back(entry);
        }
    }
    // The fixtures as the suite wrote them, before the tool touches them.
    fs::copy(home, slot / "home", fs::copy_options::recursive | fs::copy_options::copy_symlinks);

    const pid_t pid = ::fork();
    if (pid < 0) die("fork");
    if (pid == 0) {
        argv[0] = const_cast<char*>(tool);
        ::execv(tool, argv);
        _exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) die("waitpid");
    }
    r.exit_code = exit_code_of(status);
    write_all(slot / "command", encode(r));
    return r.exit_code;
}

// ---- the bare runs -----------------------------------------------------------

// The inherited environment with the recorded entries in place of their
// names' entries.
std::vector<std::string> environment_for(const Recorded& r) {
    std::vector<std::string> env;
    const auto name_of = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view entry(*e);
        const bool replaced = std::any_of(r.env.begin(), r.env.end(),
                                          [&](const std::string& o) { return name_of(o) == name_of(entry); });
        if (!replaced) env.emplace_back(entry);
    }
    env.insert(env.end(), r.env.begin(), r.env.end());
    return env;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> p;
    for (auto& s : strings) p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

// What any runner must do: three pipes, spawn, read both outputs to their
// end, reap. Returns the exit code (-1 for a signal).
int run_bare(const std::string& tool, const Recorded& r) {
    std::vector<std::string> argv_strings{tool};
    argv_strings.insert(argv_strings.end(), r.args.begin(), r.args.end());
    std::vector<std::string> env_strings = environment_for(r);
    std::vector<char*> argv = pointers(argv_strings);
    std::vector<char*> envp = pointers(env_strings);

    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) die("pipe2");
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    ::posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    ::posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    ::posix_spawn_file_actions_addchdir_np(&actions, r.cwd.c_str());
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        errno = rc;
        die("cannot start " + tool);
    }
    for (const int fd : {in[0], in[1], out[1], err[1]}) ::close(fd);

    std::string captured[2];
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open_pipes = 2;
    char buffer[65536];
    while (open_pipes > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            die("poll");
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                captured[i].append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open_pipes;
            }
        }
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) die("waitpid");
    }
    return exit_code_of(status);
}

// With `fresh`, each home is copied into place from `records` right before
// its run and removed right after, as the suite makes and removes its
// sandboxes: the least that a fresh home per run costs on that filesystem.
int bare(const fs::path& replay, const std::string& tool, const fs::path& records, bool fresh) {
    const std::vector<Recorded> runs = decode(read_all(replay));
    int mismatches = 0;
    for (std::size_t k = 0; k < runs.size(); ++k) {
        const Recorded& r = runs[k];
        if (fresh) {
            fs::copy(records / std::to_string(k) / "home", r.home,
                     fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        }
        if (run_bare(tool, r) != r.exit_code) ++mismatches;
        if (fresh) fs::remove_all(r.home);
    }
    return mismatches == 0 ? 0 : 1;
}

// ---- the driver ---------------------------------------------------------------

struct Sample {
    double wall;
    double cpu;
};

double seconds_of(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

// Runs argv with its output thrown away; fails unless it exits 0.
Sample timed(const std::vector<std::string>& args) {
    std::vector<std::string> strings = args;
    std::vector<char*> argv = pointers(strings);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        errno = rc;
        die("cannot start " + args[0]);
    }
    int status = 0;
    rusage usage{};
    while (::wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR) die("wait4");
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (exit_code_of(status) != 0) {
        std::fprintf(stderr, "bench_suite_cost: %s ended with status %d\n", args[0].c_str(), status);
        std::exit(1);
    }
    return {wall, seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime)};
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double minimum(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

std::string load_average() {
    std::string text = read_all("/proc/loadavg");
    const auto cut = text.find(' ', text.find(' ', text.find(' ') + 1) + 1);
    return text.substr(0, cut);
}

long process_count() {
    long n = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (!name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) ++n;
    }
    return n;
}

// Processes that only sleep, children of this driver (so no sweep of the
// suite may claim them), until killed.
std::vector<pid_t> start_idle(long count) {
    std::vector<pid_t> pids;
    for (long i = 0; i < count; ++i) {
        const pid_t pid = ::fork();
        if (pid < 0) die("fork of an idle process");
        if (pid == 0) {
            for (;;) ::pause();
        }
        pids.push_back(pid);
    }
    return pids;
}

void end_idle(const std::vector<pid_t>& pids) {
    for (const pid_t pid : pids) ::kill(pid, SIGKILL);
    for (const pid_t pid : pids) ::waitpid(pid, nullptr, 0);
}

// The recorded homes, back at their own paths for a bare round.
void put_back(const fs::path& records, const std::vector<Recorded>& runs) {
    for (std::size_t k = 0; k < runs.size(); ++k) {
        if (fs::exists(runs[k].home)) die("the recorded home " + runs[k].home + " is taken");
        fs::copy(records / std::to_string(k) / "home", runs[k].home,
                 fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    }
}

void take_away(const std::vector<Recorded>& runs) {
    for (const Recorded& r : runs) fs::remove_all(r.home);
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// The fixtures as the suite writes them with TOOL as its tool: the settings
// name TOOL, not the recorder, and a session the suite marked live with its
// own pid is marked with ours, which outlives the bare runs.
void adjust_fixtures(const fs::path& home, const std::string& recorder, const std::string& tool, long suite_pid) {
    for (const auto& entry : fs::recursive_directory_iterator(home)) {
        if (!entry.is_regular_file()) continue;
        const std::string name = entry.path().filename().string();
        if (name == "settings.json") {
            write_all(entry.path(), replace_all(read_all(entry.path()), recorder, tool));
        } else if (name == "info.json") {
            write_all(entry.path(), replace_all(read_all(entry.path()), "\"pid\":" + std::to_string(suite_pid),
                                                "\"pid\":" + std::to_string(::getpid())));
        }
    }
}

int drive(const std::string& suite, const std::string& tool, int rounds, long idle) {
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    char work_template[] = "/tmp/bench_suite_cost-XXXXXX";
    if (::mkdtemp(work_template) == nullptr) die("mkdtemp");
    const fs::path work = work_template;
    const fs::path records = work / "records";
    fs::create_directory(records);

    // The recording run: this program as the tool.
    ::setenv(kRecordDir, records.c_str(), 1);
    ::setenv(kRecordTool, tool.c_str(), 1);
    ::setenv("YARV_BINARY", self.c_str(), 1);
    timed({suite});
    ::unsetenv(kRecordDir);
    ::unsetenv(kRecordTool);
    ::setenv("YARV_BINARY", tool.c_str(), 1);

    std::string replay_bytes;
    std::vector<Recorded> runs;
    for (int k = 0; fs::exists(records / std::to_string(k)); ++k) {
        const auto one = decode(read_all(records / std::to_string(k) / "command"));
        runs.insert(runs.end(), one.begin(), one.end());
        adjust_fixtures(records / std::to_string(k) / "home", self, tool, runs.back().suite_pid);
        replay_bytes += encode(runs.back());
    }
    const fs::path replay = work / "replay";
    write_all(replay, replay_bytes);

    const std::vector<pid_t> idle_pids = start_idle(idle);
    const std::string load_before = load_average();
    const long processes = process_count();
    std::vector<double> suite_wall, suite_cpu, bare_wall, bare_cpu, fresh_wall, fresh_cpu;
    for (int round = 0; round < rounds; ++round) {
        const auto run_suite = [&] {
            const Sample s = timed({suite});
            suite_wall.push_back(s.wall);
            suite_cpu.push_back(s.cpu);
        };
        const auto run_bare_round = [&] {
            put_back(records, runs);
            const Sample s = timed({self, "--bare", replay.string(), tool});
            take_away(runs);
            bare_wall.push_back(s.wall);
            bare_cpu.push_back(s.cpu);
        };
        const auto run_fresh_round = [&] {
            const Sample s = timed({self, "--bare-fresh", replay.string(), tool, records.string()});
            fresh_wall.push_back(s.wall);
            fresh_cpu.push_back(s.cpu);
        };
        if (round % 2 == 0) {
            run_suite();
            run_bare_round();
            run_fresh_round();
        } else {
            run_fresh_round();
            run_bare_round();
            run_suite();
        }
    }
    const std::string load_after = load_average();
    end_idle(idle_pids);
    fs::remove_all(work);

    const auto ms = [](double s) { return s * 1000; };
    std::printf("machine: %ld cores, %ld processes running (%ld of them idle ones added), load average %s at the "
                "start, %s at the end\n",
                ::sysconf(_SC_NPROCESSORS_ONLN), processes, idle, load_before.c_str(), load_after.c_str());
    std::printf("%d rounds, %zu tool runs each; the contenders' order is reversed every other round\n", rounds,
                runs.size());
    std::printf("  %-40s %10s %10s %10s %10s\n", "", "wall ms", "(min)", "cpu ms", "(min)");
    std::printf("  %-40s %10.1f %10.1f %10.1f %10.1f\n", "golden_live, all cases", ms(median(suite_wall)),
                ms(minimum(suite_wall)), ms(median(suite_cpu)), ms(minimum(suite_cpu)));
    std::printf("  %-40s %10.1f %10.1f %10.1f %10.1f\n", "the same tool runs, bare", ms(median(bare_wall)),
                ms(minimum(bare_wall)), ms(median(bare_cpu)), ms(minimum(bare_cpu)));
    std::printf("  %-40s %9.2fx %9.2fx %9.2fx %9.2fx\n", "ratio, suite / bare", median(suite_wall) / median(bare_wall),
                minimum(suite_wall) / minimum(bare_wall), median(suite_cpu) / median(bare_cpu),
                minimum(suite_cpu) / minimum(bare_cpu));
    std::printf("  %-40s %10.1f %10.1f %10.1f %10.1f\n", "bare, each home made and removed around", ms(median(fresh_wall)),
                ms(minimum(fresh_wall)), ms(median(fresh_cpu)), ms(minimum(fresh_cpu)));
    std::printf("  %-40s %9.2fx %9.2fx %9.2fx %9.2fx\n", "ratio, suite / that", median(suite_wall) / median(fresh_wall),
                minimum(suite_wall) / minimum(fresh_wall), median(suite_cpu) / median(fresh_cpu),
                minimum(suite_cpu) / minimum(fresh_cpu));
    std::printf("per case: suite %.2f ms, bare %.2f ms (wall medians / %zu)\n",
                ms(median(suite_wall)) / static_cast<double>(runs.size()),
                ms(median(bare_wall)) / static_cast<double>(runs.size()), runs.size());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        if (const char* dir = std::getenv(kRecordDir)) {
            const char* tool = std::getenv(kRecordTool);
            if (tool == nullptr) die(std::string("no ") + kRecordTool);
            return record(dir, tool, argc, argv);
        }
        const std::vector<std::string> args(argv + 1, argv + argc);
        if (args.size() == 3 && args[0] == "--bare") return bare(args[1], args[2], {}, false);
        if (args.size() == 4 && args[0] == "--bare-fresh") return bare(args[1], args[2], args[3], true);
        if (args.size() >= 2 && args.size() <= 4) {
            const int rounds = args.size() >= 3 ? std::stoi(args[2]) : 30;
            const long idle = args.size() >= 4 ? std::stol(args[3]) : 0;
            if (rounds < 1 || idle < 0) throw std::invalid_argument("ROUNDS >= 1, IDLE >= 0");
            return drive(fs::absolute(args[0]).string(), fs::absolute(args[1]).string(), rounds, idle);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_suite_cost: %s\n", error.what());
        return 2;
    }
    std::fputs("usage: bench_suite_cost GOLDEN_LIVE TOOL [ROUNDS [IDLE]]\n", stderr);
    return 2;
}
