/*
 * Builds the on-disk fixtures and runs the yarv binary for the tests. Both `run_yarv` and
 * `reaped_pid` go through `run_to_end`, which turns arguments, environment changes and a working
 * directory into one platform command. `Sandbox` supplies those from its own temporary tree, so a
 * test fills the tree first and then calls `run`.
 */
#include "support.hpp"

#include <platform/child_process.hpp>
#include <platform/environment.hpp>
#include <platform/files.hpp>

namespace yarv_test {

void write_file(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    platform::write_file(path, bytes);
}

std::string read_file(const fs::path& path) {
    return platform::read_file(path);
}

TreeSnapshot snapshot_tree(const fs::path& root) {
    TreeSnapshot snapshot;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string name = fs::relative(entry.path(), root).string();
        // The link test comes first because `is_directory` and `is_regular_file` follow links: a
        // link to a folder would be recorded as "dir" and its target lost.
        if (entry.is_symlink()) {
            snapshot[name] = "link:" + fs::read_symlink(entry.path()).string();
        } else if (entry.is_directory()) {
            snapshot[name] = "dir";
        } else if (!entry.is_regular_file()) {
            // A FIFO or device: opening it could block or never end.
            snapshot[name] = "special";
        } else {
            snapshot[name] = "file:" + read_file(entry.path());
        }
    }
    return snapshot;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    // The search resumes after the inserted text, so a replacement that contains `from` is not
    // replaced again: "a" to "aa" turns "aba" into "aabaa" and ends. `from` must not be empty, as
    // an empty string matches at every position.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

long long current_pid() {
    return platform::current_process_id();
}

namespace {

platform::Output run_to_end(const std::vector<std::string>& args, const EnvChanges& env, const fs::path& cwd,
                            const std::optional<fs::path>& stdout_file) {
    platform::Command command;
    command.program = YARV_BINARY;
    for (const auto& arg : args) command.args.push_back(argument_for_os(arg));
    for (const auto& [name, value] : env) {
        if (value) {
            command.env_overrides.emplace_back(name, *value);
        } else {
            command.env_removals.push_back(name);
        }
    }
    command.working_dir = cwd;
    command.stdout_file = stdout_file;
    return platform::run(command);
}

}  // namespace

long long reaped_pid() {
    // The runner has reaped (POSIX) or let go of (Windows) the child by the
    // time it returns, so no process holds its id.
    return run_to_end({"--version"}, {}, fs::current_path(), std::nullopt).pid;
}

RunResult run_yarv(const std::vector<std::string>& args, const EnvChanges& env, const fs::path& cwd,
                   const std::optional<fs::path>& stdout_file) {
    const platform::Output output = run_to_end(args, env, cwd, stdout_file);
    RunResult result;
    result.exit_code = output.end.exit_code();
    // 0 stands for no terminating signal.
    result.term_signal = output.end.signal.value_or(0);
    result.out = output.stdout_bytes.str();
    result.err = output.stderr_bytes.str();
    return result;
}

Sandbox::Sandbox() {
    fs::create_directories(home);
    fs::create_directories(repo);
}

EnvChanges Sandbox::env() const {
    // Both home variables point into the sandbox, so a lookup through either one stays out of the
    // real user's home.
    return {{"HOME", home.string()}, {"USERPROFILE", home.string()}, {"QIV_HOME", state.string()}};
}

RunResult Sandbox::run(const std::vector<std::string>& args) const {
    return run_yarv(args, env(), repo);
}

void Sandbox::add_session(std::string_view id, std::string_view info_json, bool ready) const {
    const fs::path dir = state / "yarvery" / std::string(id);
    write_file(dir / "info.json", info_json);
    // With `ready` false the session folder holds info.json but no marker; the marker itself is an
    // empty file.
    if (ready) {
        write_file(dir / "ready", "");
    }
}

}  // namespace yarv_test
