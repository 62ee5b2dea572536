// The runner of the built yarv on POSIX systems.
#include "support.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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

long long current_pid() {
    return ::getpid();
}

long long reaped_pid() {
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

RunResult Sandbox::run_with_faults(const std::vector<std::string>& args, const std::string& faults) const {
    EnvChanges changes = env();
    changes.emplace_back("LD_PRELOAD", YARV_FAULT_SHIM);
    changes.emplace_back("YARV_FAULT", faults);
    // A sanitized yarv insists on its runtime coming first.
    changes.emplace_back("ASAN_OPTIONS", "verify_asan_link_order=0");
    return run_yarv(args, changes, repo);
}

}  // namespace yarv_test
