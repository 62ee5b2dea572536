// Starts the suite (GOLDEN_SELF_SUITE, with this program's arguments) the
// way some callers do, which a test cannot do through the runner (it starts
// every child with clean signals). GOLDEN_SELF_LAUNCH says how:
//   careless            SIGCHLD ignored and the stop signals and SIGCHLD
//                       blocked, as some supervisors hand them down; then
//                       exec, so the suite keeps this pid
//   close-after:<text>  as `golden_live | head` does: reads the suite's
//                       standard output and copies it here up to the first
//                       line that holds <text>, then closes it and creates
//                       the file GOLDEN_SELF_CLOSED_MARK; ends as the suite
//                       ended (by the same signal, if one ended it); with
//                       no <text>, the output is closed before the suite
//                       starts
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "careless_start_posix.hpp"

namespace {

[[noreturn]] void exec_suite(const char* suite, int argc, char** argv) {
    std::vector<char*> args{const_cast<char*>(suite)};
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    ::execv(suite, args.data());
    std::perror("suite launcher: cannot start the suite");
    ::_exit(127);
}

int close_after(std::string_view text, const char* mark, const char* suite, int argc, char** argv) {
    int fds[2];
    if (::pipe(fds) != 0) return 125;
    const auto close_and_mark = [&] {
        ::close(fds[0]);
        fds[0] = -1;
        if (mark != nullptr) {
            if (std::FILE* file = std::fopen(mark, "w"); file != nullptr) std::fclose(file);
        }
    };
    if (text.empty()) close_and_mark();
    const pid_t child = ::fork();
    if (child < 0) return 125;
    if (child == 0) {
        ::dup2(fds[1], STDOUT_FILENO);
        if (fds[0] >= 0) ::close(fds[0]);
        ::close(fds[1]);
        exec_suite(suite, argc, argv);
    }
    ::close(fds[1]);
    std::string line;
    bool seen = fds[0] < 0;
    char c = 0;
    while (!seen) {
        const ssize_t n = ::read(fds[0], &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        line += c;
        if (c == '\n') {
            std::fwrite(line.data(), 1, line.size(), stdout);
            seen = line.find(text) != std::string::npos;
            line.clear();
        }
    }
    std::fflush(stdout);
    if (fds[0] >= 0) close_and_mark();
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return 125;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    ::signal(WTERMSIG(status), SIG_DFL);
    ::raise(WTERMSIG(status));
    return 125;
}

}  // namespace

int main(int argc, char** argv) {
    const char* suite = std::getenv("GOLDEN_SELF_SUITE");
    const char* how = std::getenv("GOLDEN_SELF_LAUNCH");
    if (suite == nullptr || how == nullptr) {
        std::fprintf(stderr, "suite launcher: GOLDEN_SELF_SUITE and GOLDEN_SELF_LAUNCH must be set\n");
        return 125;
    }
    const std::string_view mode = how;
    if (mode == "careless") {
        platform_test::inherit_a_careless_start();
        exec_suite(suite, argc, argv);
    }
    if (constexpr std::string_view prefix = "close-after:"; mode.starts_with(prefix)) {
        return close_after(mode.substr(prefix.size()), std::getenv("GOLDEN_SELF_CLOSED_MARK"), suite, argc, argv);
    }
    std::fprintf(stderr, "suite launcher: unknown GOLDEN_SELF_LAUNCH %s\n", how);
    return 125;
}
