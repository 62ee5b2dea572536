// Runs one child process to its end and captures what it wrote.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/bytes.hpp"

namespace platform {

struct Command {
    // Used verbatim; a name without a slash is looked up on PATH as a shell would.
    std::string program;
    // argv[1..]; argv[0] is the program text.
    std::vector<std::string> args;
    // Applied on top of the inherited environment: each one replaces the
    // entry of the same name or is added. Nothing is removed.
    std::vector<std::pair<std::string, std::string>> env_overrides;
    // For the child alone; unset means the parent's working directory.
    std::optional<std::filesystem::path> working_dir;
    // Unset means no limit. When it runs out, the child's whole process
    // group is killed and the run reports timed_out.
    std::optional<std::chrono::milliseconds> time_limit;
};

struct Output {
    // WEXITSTATUS as a signed 32-bit value; -1 when the child had no exit
    // code (killed by a signal).
    std::int32_t exit_code = -1;
    // The signal that ended the child, 0 when it exited normally.
    int term_signal = 0;
    bool timed_out = false;
    // When the child exited, some other process (one it left behind) still
    // held stdout or stderr open; the run did not wait for it.
    bool output_held_open = false;
    Bytes stdout_bytes;
    Bytes stderr_bytes;
};

// Starts the child in a process group of its own with stdin, stdout and
// stderr on pipes, closes stdin at once, drains both output pipes while it
// runs and returns once it has exited, with what the pipes held by then:
// processes it left behind are not waited for. The child's whole group is
// killed on the way out, so nothing it started in that group outlives the
// run, and its signals to its own group never reach the caller.
// Throws std::system_error (generic category, the errno) when the child
// cannot be started or waited for, and platform::Interrupted when SIGINT or
// SIGTERM stopped the run (interrupt.hpp).
Output run(const Command& command);

// One line for a POSIX shell that runs the command as run() would, stdin
// from /dev/null: "cd '<dir>' && NAME='value' ... '<program>' '<arg>' ...
// </dev/null". Every word is single-quoted; the directory is the command's
// own or, unset, `default_dir`.
std::string shell_line(const Command& command, const std::filesystem::path& default_dir);

// "No such file or directory (os error 2)": the OS text and the code.
std::string os_error_text(int errno_value);

}  // namespace platform
