// Our side of the capture bench, in a process of its own so that its peak
// memory can be measured alone.
//   bench_capture keep|discard STDOUT_BYTES STDERR_BYTES -- PROGRAM ARGS...
// keep: platform::run, as the suite runs a tool. discard: the same child on
// the same pipes, drained into one small buffer: the raw pipe rate, the
// bound any capture can reach. Exits 0 only when both streams carried the
// expected number of bytes and the child exited 0.
//   bench_capture limit LIMIT_BYTES -- PROGRAM ARGS...
// platform::run with an output limit of LIMIT_BYTES, for a child that
// writes to stdout without end (`yes`). Exits 0 only when the run was ended
// at the limit with LIMIT_BYTES + 1 bytes kept.

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include <platform/child_process.hpp>

#include "wait_status.hpp"

extern char** environ;

namespace {

struct Counts {
    int exit_code = -1;
    std::size_t out = 0;
    std::size_t err = 0;
};

Counts keep(const std::vector<std::string>& argv) {
    platform::Command command;
    command.program = argv[0];
    command.args.assign(argv.begin() + 1, argv.end());
    const platform::Output output = platform::run(command);
    return {output.end.exit_code(), output.stdout_bytes.size(), output.stderr_bytes.size()};
}

Counts discard(const std::vector<std::string>& argv) {
    std::array<int, 2> out{};
    std::array<int, 2> err{};
    if (::pipe2(out.data(), O_CLOEXEC) != 0 || ::pipe2(err.data(), O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    ::posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    if (rc != 0) return {};
    Counts counts;
    // The same pipe size as platform::run asks for, so the two compare.
    ::fcntl(out[0], F_SETPIPE_SZ, 1024 * 1024);
    ::fcntl(err[0], F_SETPIPE_SZ, 1024 * 1024);
    std::array<pollfd, 2> fds{pollfd{out[0], POLLIN, 0}, pollfd{err[0], POLLIN, 0}};
    std::array<std::size_t*, 2> totals{&counts.out, &counts.err};
    std::vector<char> buffer(1024 * 1024);
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) break;
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t n = ::read(fds[i].fd, buffer.data(), buffer.size());
            if (n > 0) {
                *totals[i] += static_cast<std::size_t>(n);
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
            }
        }
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    counts.exit_code = exit_code_of(status);
    return counts;
}

}  // namespace

int limit(std::uint64_t limit_bytes, const std::vector<std::string>& argv) {
    platform::Command command;
    command.program = argv[0];
    command.args.assign(argv.begin() + 1, argv.end());
    command.output_limit = limit_bytes;
    const platform::Output output = platform::run(command);
    std::printf("%zu %zu\n", output.stdout_bytes.size(), output.stderr_bytes.size());
    if (output.over_limit != platform::StreamId::out || output.stdout_bytes.size() != limit_bytes + 1) {
        std::fprintf(stderr, "bench_capture: the run was not ended at the limit (%zu bytes kept)\n",
                     output.stdout_bytes.size());
        return 1;
    }
    return 0;
}

int main(int argc, char** argv) {
    if (argc >= 5 && std::string(argv[1]) == "limit" && std::string(argv[3]) == "--") {
        return limit(std::stoull(argv[2]), std::vector<std::string>(argv + 4, argv + argc));
    }
    if (argc < 6 || std::string(argv[4]) != "--") {
        std::fputs("usage: bench_capture keep|discard STDOUT_BYTES STDERR_BYTES -- PROGRAM ARGS...\n"
                   "       bench_capture limit LIMIT_BYTES -- PROGRAM ARGS...\n",
                   stderr);
        return 2;
    }
    const std::string mode = argv[1];
    const std::size_t want_out = std::stoull(argv[2]);
    const std::size_t want_err = std::stoull(argv[3]);
    const std::vector<std::string> child(argv + 5, argv + argc);
    const Counts counts = mode == "keep" ? keep(child) : discard(child);
    std::printf("%zu %zu\n", counts.out, counts.err);
    if (counts.exit_code != 0 || counts.out != want_out || counts.err != want_err) {
        std::fprintf(stderr, "bench_capture: child exited %d with %zu + %zu bytes, expected %zu + %zu\n",
                     counts.exit_code, counts.out, counts.err, want_out, want_err);
        return 1;
    }
    return 0;
}
