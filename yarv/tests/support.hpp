// Test fixtures: a private temporary tree, file helpers, and a runner for the
// built yarv binary with its own environment, through the platform runner.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <platform/temp_dir.hpp>

namespace yarv_test {

namespace fs = std::filesystem;

// A fresh folder in the system's temporary directory, removed with
// everything in it (even what a test made unreadable) on the way out.
class TempDir {
public:
    TempDir() : dir_(platform::TempDir::create("yarv-test-")) {}
    const fs::path& path() const noexcept { return dir_.path(); }

private:
    platform::TempDir dir_;
};

// Creates missing parent folders.
void write_file(const fs::path& path, std::string_view bytes);
std::string read_file(const fs::path& path);

// Relative path -> kind and content, for "nothing changed on disk" checks.
using TreeSnapshot = std::map<std::string, std::string>;
TreeSnapshot snapshot_tree(const fs::path& root);

std::string replace_all(std::string text, std::string_view from, std::string_view to);

long long current_pid();

// The pid of a child that has exited and been reaped: no process has it now.
long long reaped_pid();

struct RunResult {
    int exit_code = -1;
    int term_signal = 0;
    std::string out;
    std::string err;
};

// nullopt removes the variable from the child's environment.
using EnvChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

// An argument as this OS can hand it to yarv (support_posix.cpp,
// support_windows.cpp).
std::string argument_for_os(const std::string& arg);

// Runs the built yarv with empty stdin in `cwd`; the test process's own
// environment is never modified.
// With `stdout_file`, standard output goes to that file (such as /dev/full)
// instead of being captured.
RunResult run_yarv(const std::vector<std::string>& args, const EnvChanges& env, const fs::path& cwd,
                   const std::optional<fs::path>& stdout_file = std::nullopt);

// home/ as HOME, home/.qiv as the state home, repo/ as the working directory.
struct Sandbox {
    TempDir root;
    fs::path home = root.path() / "home";
    fs::path state = home / ".qiv";
    fs::path repo = root.path() / "repo";

    Sandbox();
    EnvChanges env() const;
    RunResult run(const std::vector<std::string>& args) const;
    // Runs with the fault shim preloaded and YARV_FAULT set to `faults` (POSIX only).
    RunResult run_with_faults(const std::vector<std::string>& args, const std::string& faults) const;
    fs::path agents_dir() const { return state / "psyches" / "tracked" / "agents"; }
    fs::path context(std::string_view id) const { return agents_dir() / std::string(id) / "live_context.md"; }
    fs::path roster() const { return repo / ".claude" / "LIVE_AGENT_IDS.json"; }
    void add_context(std::string_view id, std::string_view bytes) const { write_file(context(id), bytes); }
    void add_session(std::string_view id, std::string_view info_json, bool ready = true) const;
};

}  // namespace yarv_test
