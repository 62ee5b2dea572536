// What the runner's end-of-run sweep costs beside bare tool runs, on a
// machine with no other processes of ours and with many idle ones: the
// sweep reads only the caller's own descendants, so the ratio must not grow
// with what else runs.
//
//   bench_sweep_cost [rounds] [runs per round] [idle processes] [tool...]
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/child_process.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The same start and wait as the runner, with nothing around it.
void bare_run(const std::vector<std::string>& tool) {
    std::vector<char*> argv;
    for (const auto& arg : tool) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) std::exit(2);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

// `count` processes that sleep in a session of their own, under one helper
// (this process's only other child): not ours to sweep, but on the machine.
pid_t start_idle(int count) {
    int ready[2];
    if (::pipe(ready) != 0) std::exit(2);
    const pid_t helper = ::fork();
    if (helper != 0) {
        // Once all are born.
        char byte = 0;
        ::close(ready[1]);
        if (::read(ready[0], &byte, 1) != 1) std::exit(2);
        ::close(ready[0]);
        return helper;
    }
    ::setsid();
    ::close(ready[0]);
    for (int i = 0; i < count; ++i) {
        if (::fork() == 0) {
            ::close(ready[1]);
            for (;;) ::pause();
        }
    }
    if (::write(ready[1], "r", 1) != 1) std::_Exit(2);
    ::close(ready[1]);
    for (;;) ::pause();
}

void stop_idle(pid_t helper) {
    ::kill(-helper, SIGKILL);
    ::waitpid(helper, nullptr, 0);
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 100;
    const int idle = argc > 3 ? std::atoi(argv[3]) : 2000;
    std::vector<std::string> tool{"true"};
    if (argc > 4) tool.assign(argv + 4, argv + argc);

    platform::Command command;
    command.program = tool[0];
    command.args.assign(tool.begin() + 1, tool.end());

    std::printf("| idle processes | bare run | platform::run | ratio |\n|---|---|---|---|\n");
    for (const int extra : {0, idle}) {
        const pid_t helper = extra > 0 ? start_idle(extra) : 0;
        // The burst of their births is over before timing starts.
        if (extra > 0) ::sleep(2);
        std::vector<double> bare;
        std::vector<double> ours;
        const auto time_bare = [&] {
            const auto start = Clock::now();
            for (int i = 0; i < runs; ++i) bare_run(tool);
            bare.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count() / runs);
        };
        const auto time_ours = [&] {
            const auto start = Clock::now();
            for (int i = 0; i < runs; ++i) {
                if (platform::run(command).end.exit_code() != 0) std::exit(3);
            }
            ours.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count() / runs);
        };
        // Each first in turn, so that a change of outside load falls on both.
        for (int r = 0; r < rounds; ++r) {
            if (r % 2 == 0) {
                time_bare();
                time_ours();
            } else {
                time_ours();
                time_bare();
            }
        }
        if (helper > 0) stop_idle(helper);
        const double b = median(bare);
        const double o = median(ours);
        std::printf("| %d | %.3f ms | %.3f ms | %.2fx |\n", extra, b, o, o / b);
        std::fflush(stdout);
    }
    return 0;
}
