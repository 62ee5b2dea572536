// Runs a command several times in a process of its own and reports the
// median wall time and the median peak resident memory (ru_maxrss from wait4,
// which covers the command and whatever it waited for).
//   bench_measure REPS -- PROGRAM ARGS...
// Prints "<wall seconds> <peak bytes>". The command's stdout goes to
// /dev/null; a command that exits non-zero fails the measure.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "wait_status.hpp"

namespace {

// ru_maxrss is in bytes on macOS, in KiB on Linux and the BSDs.
#ifdef __APPLE__
constexpr long kMaxrssUnit = 1;
#else
constexpr long kMaxrssUnit = 1024;
#endif

struct Sample {
    double seconds;
    long peak_bytes;
};

bool run_once(char** argv, Sample& sample) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) ::dup2(null, STDOUT_FILENO);
        ::execvp(argv[0], argv);
        std::perror(argv[0]);
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid) return false;
    sample.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    sample.peak_bytes = usage.ru_maxrss * kMaxrssUnit;
    if (exit_code_of(status) != 0) {
        std::fprintf(stderr, "bench_measure: %s failed (status %d)\n", argv[0], status);
        return false;
    }
    return true;
}

template <typename T>
T median(std::vector<T> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4 || std::string(argv[2]) != "--") {
        std::fputs("usage: bench_measure REPS -- PROGRAM ARGS...\n", stderr);
        return 2;
    }
    const int reps = std::max(1, std::atoi(argv[1]));
    std::vector<double> seconds;
    std::vector<long> peaks;
    for (int i = 0; i < reps; ++i) {
        Sample sample{};
        if (!run_once(argv + 3, sample)) return 1;
        seconds.push_back(sample.seconds);
        peaks.push_back(sample.peak_bytes);
    }
    std::printf("%.6f %ld\n", median(seconds), median(peaks));
    return 0;
}
