// Runs one child process to its end and captures what it wrote.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/bytes.hpp"

namespace platform {

// Past this many bytes on one stream a run is ended: a tool that writes
// without end must not take the caller's memory with it.
inline constexpr std::uint64_t kDefaultOutputLimit = std::uint64_t{1} << 30;

struct Command {
    // Used verbatim (UTF-8; bytes on POSIX). A name without a slash is looked
    // up on PATH as a shell would.
    std::string program;
    // argv[1..]; argv[0] is the program text.
    std::vector<std::string> args;
    // Applied on top of the inherited environment: each one replaces the
    // entry of the same name or is added; the last one of a name wins.
    std::vector<std::pair<std::string, std::string>> env_overrides;
    // Names removed from the inherited environment (an override of the same
    // name still sets it).
    std::vector<std::string> env_removals;
    // For the child alone; unset means the parent's working directory.
    std::optional<std::filesystem::path> working_dir;
    // Standard output goes to this file (such as /dev/full) instead of a
    // pipe: created when missing, emptied when not; stdout_bytes stays empty.
    std::optional<std::filesystem::path> stdout_file;
    // Unset means no limit. When it runs out, the child's whole process
    // group is killed and the run reports timed_out.
    std::optional<std::chrono::milliseconds> time_limit;
    // Per stream, in bytes. A stream that passes it ends the run as a time
    // limit does; the capture then holds its first output_limit + 1 bytes.
    std::uint64_t output_limit = kDefaultOutputLimit;
};

enum class StreamId { out, err };

// How the child ended.
struct ProcessEnd {
    // The exit status as a signed 32-bit value (Windows: 0xC0000005 reads
    // as -1073741819); nullopt when the child ended without one.
    std::optional<std::int32_t> code;
    // POSIX: the signal that ended the child, or that stopped it.
    std::optional<int> signal;
    // It stopped (SIGSTOP, SIGTSTP, SIGTTIN, SIGTTOU) and the runner killed
    // it: a stopped child would otherwise be waited for forever.
    bool stopped = false;

    // -1 when there is no exit code.
    std::int32_t exit_code() const noexcept { return code.value_or(-1); }

    // A crash ended the child rather than the child itself: a signal, or on
    // Windows an exception status (0xC0000000 and up, the exceptions of the
    // warning range: 0x80000001 guard page, 0x80000002 misalignment,
    // 0x80000003 breakpoint, 0x80000004 single step, and the unhandled
    // console control exceptions 0x40010005 Ctrl-C and 0x40010008
    // Ctrl-Break). -1 and its near
    // neighbours stay exit codes, as exit(-1) gives them; POSIX exit codes
    // stop at 255 and meet neither range.
    bool crashed() const noexcept;
    // How, for a report: "killed by signal 11 (SIGSEGV)", "ended by crash
    // status 0xC0000005 (-1073741819)"; empty when it did not crash.
    std::string crash_text() const;
};

// A process the tool left behind, which the runner ended.
struct LeftProcess {
    std::int64_t pid = 0;
    std::string command;  // its command line, cut short when long
};

struct Output {
    ProcessEnd end;
    // The child's process id, free again for the OS to give out once run()
    // has returned: nothing holds it any more.
    std::int64_t pid = 0;
    bool timed_out = false;
    // This stream passed output_limit, so the run was ended.
    std::optional<StreamId> over_limit;
    // When the child exited, some other process (one it left behind) still
    // held stdout or stderr open; the run did not wait for it.
    bool output_held_open = false;
    // What the tool left running when it ended, and the runner then ended
    // (Linux; empty where the OS gives no way to find them).
    std::vector<LeftProcess> left_running;
    // POSIX, while a StopSignalHandler stands: the signals, by number, that
    // the child or a process it started sent to the caller (stop.hpp). They
    // did nothing else.
    std::vector<int> signals_sent;
    Bytes stdout_bytes;
    Bytes stderr_bytes;
};

// True when Windows would hand `program` to cmd.exe rather than start it: a
// name ending in .bat or .cmd, in any case, once the dots and spaces that
// Windows drops from the end of a name are gone ("tool.bat ", "tool.cmd.").
// The runner refuses those on Windows: cmd.exe would parse the arguments
// again by rules of its own, and text meant as data would run as commands.
bool is_batch_file_name(std::string_view program) noexcept;

// Starts the child in a session and process group of its own, with no
// controlling terminal (opening /dev/tty fails at once), every signal at its
// default and stdin, stdout and stderr on pipes; closes stdin at once,
// drains both output pipes while it runs and returns once it has exited,
// with what the pipes held by then: processes it left behind are not waited
// for. The child's whole group is killed on the way out, so nothing it
// started in that group outlives the run, and its signals to its own group
// never reach the caller.
//
// On Linux the calling process becomes the reaper of what its tools leave
// behind (PR_SET_CHILD_SUBREAPER): when a run ends, every process that the
// run's tool started and that still runs, in a session of its own too, is
// killed, reaped and listed in left_running. A run tells its own leftovers
// from those of runs at the same time by session and process group, and a
// process that left both by the mark its tool's environment carries
// (GOLDEN_LIVE_RUN, a value of each run's own that descendants inherit);
// one that shed the mark by when it started, unless the caller had
// children of its own before its first run: one started while several
// runs were out is ended, and listed, by the last of them to end.
// Processes that the caller starts by other means in its own session, and
// what its earlier children start, are never touched; those that came back
// to the caller from other sessions and ended are reaped.
//
// A child that exited while a process it left traces it (a crash reporter's
// helper) has its status held by that tracer: on Linux the run ends at
// once, the tracer among what it ends. A run that was ended (time-out,
// output limit, stop, a stopped child) and does not hear of its child
// within about a second stops waiting, and reports no exit code and no
// signal.
//
// Throws std::system_error (the OS error) when the child cannot be started
// or waited for or a pipe cannot be read, and platform::Interrupted once a
// stop signal came (stop.hpp).
Output run(const Command& command);

}  // namespace platform
