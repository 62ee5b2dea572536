// The suite run on a thread of its own, in a TMPDIR of its own, against a
// tool that sleeps in `live clear-psyche`: the self-tests that stop the
// suite while a tool runs send their signal once the tool has noted its
// pids.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <platform/temp_dir.hpp>

#include "fault_tool.hpp"
#include "suite_runner.hpp"

namespace golden_self {

struct SleeperPids {
    pid_t tool = 0;
    pid_t suite = 0;
    pid_t background = 0;  // a child the tool left sleeping in its group
};

class SleepingRun {
public:
    // `request` names the suite and its arguments; the tool and TMPDIR are
    // filled in. `real` is the yarv the other subcommands hand on to.
    SleepingRun(SuiteRequest request, const std::filesystem::path& real) {
        // Sleeps longer than run_suite's hang guard, so a kill that misses
        // shows as a failure, not as a slow pass.
        const std::string n = note_.string();
        const std::filesystem::path tool = write_fault_tool(
            tools_.path(), {.real = real,
                            .faults = {{"clear-psyche", "  sleep 600 &\n"
                                                        "  printf '%s %s %s' $$ $PPID $! > '" + n + ".tmp'\n"
                                                        "  mv '" + n + ".tmp' '" + n + "'\n  exec sleep 600"}}});
        request.yarv_binary = tool.string();
        request.env.emplace_back("TMPDIR", tmp_.path().string());
        pending_ = std::async(std::launch::async, [request = std::move(request)] { return run_suite(request); });
    }
    SleepingRun(const SleepingRun&) = delete;
    SleepingRun& operator=(const SleepingRun&) = delete;
    // The future's destructor waits for the suite before the folders go.
    ~SleepingRun() = default;

    // Once the tool sleeps; nullopt when the suite ended first (the hang
    // guard of run_suite ends the wait if the tool never runs).
    std::optional<SleeperPids> wait() {
        while (!std::filesystem::exists(note_) &&
               pending_.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
        }
        if (!std::filesystem::exists(note_)) return std::nullopt;
        SleeperPids pids;
        std::istringstream(read_file(note_)) >> pids.tool >> pids.suite >> pids.background;
        return pids;
    }

    // Once the tool sleeps, sends `signal` to the suite; false when the tool
    // never ran, named no suite to signal, or the signal could not be sent.
    bool signal_suite(int signal) {
        const auto pids = wait();
        return pids && pids->suite > 1 && ::kill(pids->suite, signal) == 0;
    }

    SuiteRun result() { return pending_.get(); }

    // What the suite left in its TMPDIR.
    std::vector<std::string> left_in_tmp() const {
        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(tmp_.path())) {
            left.push_back(entry.path().filename().string());
        }
        return left;
    }

private:
    platform::TempDir tmp_ = platform::TempDir::create("golden_self-tmp-");
    platform::TempDir tools_ = platform::TempDir::create("golden_self-tools-");
    std::filesystem::path note_ = tools_.path() / "note";
    // Declared last: destroyed first.
    std::future<SuiteRun> pending_;
};

}  // namespace golden_self
