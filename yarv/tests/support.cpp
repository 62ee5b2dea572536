#include "support.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

extern char** environ;

namespace yarv_test {
namespace {

// Closes a descriptor on every path out.
class Fd {
public:
    explicit Fd(int fd) noexcept : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const noexcept { return fd_; }
    bool valid() const noexcept { return fd_ >= 0; }
    void reset() noexcept {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

private:
    int fd_;
};

[[noreturn]] void fail(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// Frees the file actions on every path out of run_yarv.
class SpawnActions {
public:
    SpawnActions() { posix_spawn_file_actions_init(&actions_); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_{};
};

void drain(Fd& out, Fd& err, RunResult& result) {
    char buffer[65536];
    while (out.valid() || err.valid()) {
        pollfd fds[2] = {{out.get(), POLLIN, 0}, {err.get(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail("poll");
        }
        for (int i = 0; i < 2; ++i) {
            Fd& fd = i == 0 ? out : err;
            std::string& sink = i == 0 ? result.out : result.err;
            if (!fd.valid() || fds[i].revents == 0) {
                continue;
            }
            const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
            if (got > 0) {
                sink.append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                fd.reset();
            }
        }
    }
}

}  // namespace

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/yarv-test-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        fail("mkdtemp");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

void write_file(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!file) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

std::string read_file(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw std::runtime_error("cannot read " + path.string());
    }
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

TreeSnapshot snapshot_tree(const fs::path& root) {
    TreeSnapshot snapshot;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string name = fs::relative(entry.path(), root).string();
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
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

pid_t reaped_pid() {
    const pid_t child = ::fork();
    if (child < 0) {
        fail("fork");
    }
    if (child == 0) {
        ::_exit(0);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            fail("waitpid");
        }
    }
    return child;
}

RunResult run_yarv(const std::vector<std::string>& args, const EnvChanges& env, const fs::path& cwd,
                   const std::optional<fs::path>& stdout_file) {
    std::vector<std::string> argv_text{YARV_BINARY};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& arg : argv_text) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);

    std::vector<std::string> env_text;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view line(*entry);
        bool replaced = false;
        for (const auto& change : env) {
            replaced = replaced || line.substr(0, line.find('=')) == change.first;
        }
        if (!replaced) {
            env_text.emplace_back(line);
        }
    }
    for (const auto& [name, value] : env) {
        if (value) {
            env_text.push_back(name + "=" + *value);
        }
    }
    std::vector<char*> envp;
    for (auto& line : env_text) {
        envp.push_back(line.data());
    }
    envp.push_back(nullptr);

    int out_pipe[2];
    int err_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
        fail("pipe2");
    }
    Fd out_read(out_pipe[0]);
    Fd out_write(out_pipe[1]);
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
        fail("pipe2");
    }
    Fd err_read(err_pipe[0]);
    Fd err_write(err_pipe[1]);

    SpawnActions actions;
    posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (stdout_file) {
        posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, stdout_file->c_str(), O_WRONLY, 0);
    } else {
        posix_spawn_file_actions_adddup2(actions.get(), out_write.get(), STDOUT_FILENO);
    }
    posix_spawn_file_actions_adddup2(actions.get(), err_write.get(), STDERR_FILENO);
    posix_spawn_file_actions_addchdir_np(actions.get(), cwd.c_str());
    pid_t child = 0;
    const int spawn_error = ::posix_spawn(&child, argv.front(), actions.get(), nullptr, argv.data(), envp.data());
    if (spawn_error != 0) {
        errno = spawn_error;
        fail("posix_spawn " + argv_text.front());
    }
    out_write.reset();
    err_write.reset();

    RunResult result;
    drain(out_read, err_read, result);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            fail("waitpid");
        }
    }
    if (WIFEXITED(status)) {
        result.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.term_signal = WTERMSIG(status);
    }
    return result;
}

Sandbox::Sandbox() {
    fs::create_directories(home);
    fs::create_directories(repo);
}

EnvChanges Sandbox::env() const {
    return {{"HOME", home.string()}, {"USERPROFILE", home.string()}, {"QIV_HOME", state.string()}};
}

RunResult Sandbox::run(const std::vector<std::string>& args) const {
    return run_yarv(args, env(), repo);
}

RunResult Sandbox::run_with_faults(const std::vector<std::string>& args, const std::string& faults) const {
    EnvChanges changes = env();
    changes.emplace_back("LD_PRELOAD", YARV_FAULT_SHIM);
    changes.emplace_back("YARV_FAULT", faults);
    // A sanitized yarv insists on its runtime coming first.
    changes.emplace_back("ASAN_OPTIONS", "verify_asan_link_order=0");
    return run_yarv(args, changes, repo);
}

void Sandbox::add_session(std::string_view id, std::string_view info_json, bool ready) const {
    const fs::path dir = state / "yarvery" / std::string(id);
    write_file(dir / "info.json", info_json);
    if (ready) {
        write_file(dir / "ready", "");
    }
}

}  // namespace yarv_test
