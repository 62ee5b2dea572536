// Stand-ins for yarv: the real tool but for the faults a self-test plants.
// Every self-test that needs a faulty tool describes it here and lets
// write_fault_tool make it, so the tools differ only in their faults.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace golden_self {

// What the tool does for `yarv live <subcommand>` ($2) instead of handing
// the call on. `subcommand` is a sh case pattern ("*" matches every call);
// `body` is shell, which may fall through to the real tool.
struct ShellFault {
    std::string subcommand;
    std::string body;
};

// In every body and in `prelude`: "$real" is the real yarv, "$here" the
// tool's folder (free for notes), and capture_out / capture_err run the
// real yarv with the arguments given, leave one stream in $out or $err, pass
// the other through and leave its status in $rc.
struct FaultTool {
    std::filesystem::path real;
    // Shell lines run first on every call, before the subcommand's fault.
    std::string prelude{};
    std::vector<ShellFault> faults{};
};

// The /bin/sh script that FaultTool describes.
std::string fault_tool_script(const FaultTool& tool, const std::filesystem::path& dir);

// Writes the tool as dir/yarv and returns its path.
std::filesystem::path write_fault_tool(const std::filesystem::path& dir, const FaultTool& tool);

}  // namespace golden_self

#include <chrono>
#include <optional>

namespace golden_self {

// What the compiled stand-in changes in the real yarv's run of one
// subcommand. It needs no shell, so it serves where there is no /bin/sh.
struct CompiledFault {
    std::string subcommand;  // "*" matches every call
    std::optional<std::chrono::milliseconds> sleep_first{};
    std::optional<std::string> replace_stdout{};  // bytes instead of the real ones
    bool crlf = false;                            // every LF of stdout as CR LF
    std::string append_stdout{};                  // bytes after the real ones
    std::string drop_from_stderr{};               // its first occurrence removed
    std::optional<int> exit_code{};               // instead of the real one
    // Ends as a crash does once the output is out: SIGSEGV on POSIX,
    // 0xC0000005 on Windows.
    bool crash = false;
    // Ends as an unhandled breakpoint does once the output is out: SIGTRAP
    // on POSIX, 0x80000003 on Windows.
    bool breakpoint = false;
    // Ends as an unhandled console control exception does once the output
    // is out: SIGINT on POSIX, DBG_CONTROL_C (0x40010005) raised on Windows.
    bool raise_ctrl_c = false;
    // Sends Ctrl-C to every process of its console before it runs the real
    // yarv, as a tool that means to stop itself may (Windows:
    // GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0), the event ignored here;
    // POSIX: SIGINT to its own process group, ignored here). Once sent, it
    // waits until the event reached it too (125 if it never does); without
    // a console nothing is sent.
    bool ctrl_c_to_its_console = false;
    // Starts a long sleeper of its own, waits not for it and writes its pid
    // to left_running.pid beside the tool: only the runner can end it.
    bool leave_running = false;
};

// Copies `program` (the golden_self_fault_tool build) to dir/yarv, with the
// program's extension, and writes its plan beside it. Returns the copy.
std::filesystem::path write_compiled_fault_tool(const std::filesystem::path& dir, const std::filesystem::path& program,
                                                const std::filesystem::path& real,
                                                const std::vector<CompiledFault>& faults);

}  // namespace golden_self
