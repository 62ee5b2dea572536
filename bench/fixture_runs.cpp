// Timings that need the golden suite's fixtures, built with the suite's own
// helpers so the commands and files are the ones its cases use.
//   bench_fixture_runs suite REPS GOLDEN_LIVE
//     the whole suite as a child, beside a child that only runs the same
//     fourteen commands on fixtures made beforehand (no sandboxes, no checks);
//     prints "<suite s> <bare s> <suite cpu s> <bare cpu s>", medians over
//     REPS alternating rounds; cpu is user + system time of this process and
//     all it waited for, steadier than wall time on a busy machine.
//   bench_fixture_runs picker AGENTS LIVE REPS
//     `yarv live pick-spec` with a roster of AGENTS ids, the first LIVE of
//     them with a session whose pid is ours; prints "<median s> <kind>".
// The tool is YARV_BINARY, else the yarv built beside this program.

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <platform/child_process.hpp>
#include <platform/files.hpp>
#include <platform/temp_dir.hpp>

#include "golden_live.hpp"

namespace fs = std::filesystem;
namespace gl = golden_live;

namespace {

void write_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    platform::write_file(path, bytes);
}

// A home like the suite's sandbox: .claude/settings.json naming the tool.
platform::TempDir make_home() {
    auto home = platform::TempDir::create("bench_home-");
    write_file(home.path() / ".claude/settings.json", gl::settings_json_text(gl::tool_path()));
    return home;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double seconds_of(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

// CPU time used so far by this process and by every child it has reaped.
double cpu_seconds() {
    double total = 0;
    for (const int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        rusage usage{};
        ::getrusage(who, &usage);
        total += seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
    }
    return total;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The fourteen cases' commands, each on a home of its own under `base`
// named by its index; with `write`, the homes and the cases' files are made.
std::vector<platform::Command> bare_cases(const fs::path& base, bool write) {
    std::vector<platform::Command> commands;
    auto add = [&](std::vector<std::string> args, bool in_repo, const std::string& roster = {}) {
        const fs::path home = base / std::to_string(commands.size());
        auto command = gl::live_command(home);
        command.args.insert(command.args.end(), args.begin(), args.end());
        if (in_repo) command.working_dir = home / "repo";
        commands.push_back(std::move(command));
        if (write) {
            write_file(home / ".claude/settings.json", gl::settings_json_text(gl::tool_path()));
            if (in_repo) fs::create_directories(home / "repo");
            if (!roster.empty()) write_file(home / "repo/.claude/LIVE_AGENT_IDS.json", roster);
        }
        return home;
    };
    add({"fork", "../etc/passwd", "safe-new"}, true);
    add({"fork", "ghost-src", "ghost-new"}, true);
    add({"clear-psyche", "testid"}, false);
    add({"list"}, false);
    add({"list-psyches"}, false);
    const fs::path with_context = add({"psyche-download", "testid"}, false);
    add({"psyche-download", "testid"}, false);
    add({"pulse-wait", "10"}, false);
    add({"foobar"}, false);
    const fs::path with_session = add({"pick-spec"}, true, gl::single_agent_roster());
    add({"pick-spec"}, true, gl::single_agent_roster());
    add({"pick-spec", "--resolve", "../etc/passwd"}, true);
    add({"pick-spec"}, true, gl::three_agent_roster(gl::now_utc()));
    add({"pick-spec"}, true);
    if (write) {
        write_file(with_context / ".qiv/psyches/tracked/agents/testid/live_context.md", "test context");
        // Its pid is ours, and we outlive the loop that reads it.
        gl::write_agent_session(with_session, "doyle");
    }
    return commands;
}

// The minimal loop, run as a process of its own as the suite is, so both
// pay for a fresh process and neither for making fixtures.
int bare_loop(const fs::path& base) {
    for (const auto& command : bare_cases(base, false)) platform::run(command);
    return 0;
}

struct Timed {
    double wall;
    double cpu;
    platform::Output output;
};

Timed timed_run(const platform::Command& command) {
    const double cpu = cpu_seconds();
    const auto start = std::chrono::steady_clock::now();
    auto output = platform::run(command);
    return {seconds_since(start), cpu_seconds() - cpu, std::move(output)};
}

int suite(int reps, const std::string& golden_live) {
    std::vector<double> suite_seconds;
    std::vector<double> bare_seconds;
    std::vector<double> suite_cpu;
    std::vector<double> bare_cpu;
    for (int i = 0; i < reps; ++i) {
        platform::Command whole;
        whole.program = golden_live;
        const Timed suite_run = timed_run(whole);
        if (suite_run.output.end.exit_code() != 0) {
            std::fprintf(stderr, "golden_live failed:\n%s\n", suite_run.output.stdout_bytes.str().c_str());
            return 1;
        }
        suite_seconds.push_back(suite_run.wall);
        suite_cpu.push_back(suite_run.cpu);

        const auto base = platform::TempDir::create("bench_cases-");
        bare_cases(base.path(), true);
        platform::Command loop;
        loop.program = fs::read_symlink("/proc/self/exe").string();
        loop.args = {"bare-loop", base.path().string()};
        const Timed bare_run = timed_run(loop);
        if (bare_run.output.end.exit_code() != 0) return 1;
        bare_seconds.push_back(bare_run.wall);
        bare_cpu.push_back(bare_run.cpu);
    }
    std::printf("%.6f %.6f %.6f %.6f\n", median(suite_seconds), median(bare_seconds), median(suite_cpu),
                median(bare_cpu));
    return 0;
}

int picker(long agents, long live, int reps) {
    const auto home = make_home();
    const fs::path repo = home.path() / "repo";
    const auto now = gl::now_utc();
    std::string roster = R"({"version":2,"ids":[)";
    for (long i = 0; i < agents; ++i) {
        char id[32];
        std::snprintf(id, sizeof id, "agent-%06ld", i);
        if (i > 0) roster += ',';
        roster += R"({"id":")" + std::string(id) + R"(","last_active":")" +
                  gl::format_timestamp(now - std::chrono::minutes(i)) + R"("})";
        if (i < live) gl::write_agent_session(home.path(), id);
    }
    roster += R"(],"last_used":"agent-000000"})";
    write_file(repo / ".claude/LIVE_AGENT_IDS.json", roster);

    std::vector<double> seconds;
    std::string kind;
    for (int i = 0; i < reps; ++i) {
        auto command = gl::live_command(home.path());
        command.args.push_back("pick-spec");
        command.working_dir = repo;
        const auto start = std::chrono::steady_clock::now();
        const auto result = platform::run(command);
        seconds.push_back(seconds_since(start));
        if (result.end.exit_code() != 0) {
            std::fprintf(stderr, "pick-spec exited %d: %s\n", result.end.exit_code(), result.stderr_bytes.str().c_str());
            return 1;
        }
        kind = nlohmann::json::parse(result.stdout_bytes.view()).value("kind", "?");
    }
    std::printf("%.6f %s\n", median(seconds), kind.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        if (args.size() == 3 && args[0] == "suite") return suite(std::stoi(args[1]), args[2]);
        if (args.size() == 2 && args[0] == "bare-loop") return bare_loop(args[1]);
        if (args.size() == 4 && args[0] == "picker") {
            return picker(std::stol(args[1]), std::stol(args[2]), std::stoi(args[3]));
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_fixture_runs: %s\n", error.what());
        return 1;
    }
    std::fputs("usage: bench_fixture_runs suite REPS GOLDEN_LIVE | picker AGENTS LIVE REPS\n", stderr);
    return 2;
}
