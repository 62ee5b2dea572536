// Started by the stop tests, so that what a signal does to a process with
// the stop handler stays in a process of its own. Installs the handler, does
// what its first argument says and reports on stdout:
//   signals: <the numbers the tool's run noted>
//   run: exited with <code> | interrupted: <what> | failed: <what>
//   stop: <stop_signal()>
// and exits as the suite does when stopped: 128 + stop_signal(), else 0.
//
//   run <script>        runs /bin/sh -c <script> as a tool (its $PPID is the probe)
//   inherited <script>  the same, started as a careless supervisor would:
//                       SIGCHLD ignored and the stop signals blocked
//   job <script>        "run <script>" in a child in a process group of its
//                       own, as a shell with job control starts it (a
//                       stop signal is discarded in an orphaned group);
//                       reports "frozen by: <n>" when it stops, then
//                       continues it and ends it with SIGTERM
//   closed-output       writes twice to a pipe nobody reads
//   fault               a write through a null pointer
//   abort               abort()
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "careless_start_posix.hpp"
#include "platform/child_process.hpp"
#include "platform/stop.hpp"

namespace {

std::string run_tool(const char* script, std::string& signals) {
    platform::Command command;
    command.program = "/bin/sh";
    command.args = {"-c", script};
    try {
        const platform::Output out = platform::run(command);
        for (const int s : out.signals_sent) signals += " " + std::to_string(s);
        if (out.end.signal) return "killed by " + platform::signal_name(*out.end.signal);
        return "exited with " + std::to_string(out.end.exit_code());
    } catch (const platform::Interrupted& e) {
        return std::string("interrupted: ") + e.what();
    } catch (const std::exception& e) {
        return std::string("failed: ") + e.what();
    }
}

int wait_for(pid_t child, int options) {
    int status = 0;
    while (::waitpid(child, &status, options) < 0) {
        if (errno != EINTR) return -1;
    }
    return status;
}

int run_as_a_job(char* self, char* script) {
    const pid_t child = ::fork();
    if (child < 0) return 66;
    if (child == 0) {
        ::setpgid(0, 0);
        char run[] = "run";
        char* args[] = {self, run, script, nullptr};
        ::execv(self, args);
        ::_exit(127);
    }
    ::setpgid(child, child);
    int status = wait_for(child, WUNTRACED);
    if (status >= 0 && WIFSTOPPED(status)) {
        std::printf("frozen by: %d\n", WSTOPSIG(status));
        std::fflush(stdout);
        ::kill(child, SIGCONT);
        ::kill(child, SIGTERM);
        status = wait_for(child, 0);
    }
    if (status < 0) return 67;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 64;
    const std::string mode = argv[1];
    if (mode == "job" && argc == 3) return run_as_a_job(argv[0], argv[2]);
    if (mode == "inherited") platform_test::inherit_a_careless_start();
    const platform::StopSignalHandler handler;
    std::string signals;
    std::string run = "none";
    if ((mode == "run" || mode == "inherited") && argc == 3) {
        run = run_tool(argv[2], signals);
    } else if (mode == "closed-output") {
        int fds[2];
        if (::pipe(fds) != 0) return 65;
        ::close(fds[0]);
        // The first write stops the run; the second must fail quietly.
        const bool first = ::write(fds[1], "x", 1) < 0;
        const bool second = ::write(fds[1], "x", 1) < 0;
        run = std::string("writes failed: ") + (first && second ? "both" : "not both");
    } else if (mode == "fault") {
        // Not null: a sanitizer would take a store through null for its own
        // error and exit before any fault.
        volatile int* nowhere = reinterpret_cast<volatile int*>(std::uintptr_t{16});
        *nowhere = 1;
    } else if (mode == "abort") {
        std::abort();
    } else {
        return 64;
    }
    std::printf("signals:%s\nrun: %s\nstop: %d\n", signals.c_str(), run.c_str(), platform::stop_signal());
    std::fflush(stdout);
    return platform::stop_signal() == 0 ? 0 : 128 + platform::stop_signal();
}
