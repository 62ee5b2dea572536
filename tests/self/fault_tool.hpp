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
