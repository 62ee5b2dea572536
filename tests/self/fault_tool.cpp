#include "fault_tool.hpp"

#include "suite_runner.hpp"

namespace golden_self {

namespace {

// Quoted for sh: single quotes, each ' written as '\''.
std::string quoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

}  // namespace

std::string fault_tool_script(const FaultTool& tool, const std::filesystem::path& dir) {
    std::string script = "#!/bin/sh\nreal=" + quoted(tool.real.string()) + "\nhere=" + quoted(dir.string()) + "\n";
    script +=
        "capture_out() { out=$(\"$real\" \"$@\"; s=$?; printf .; exit $s); rc=$?; out=${out%.}; }\n"
        "capture_err() { exec 3>&1; err=$(\"$real\" \"$@\" 2>&1 1>&3; s=$?; printf .; exit $s); rc=$?; "
        "err=${err%.}; exec 3>&-; }\n";
    if (!tool.prelude.empty()) script += tool.prelude + "\n";
    if (!tool.faults.empty()) {
        script += "case \"$2\" in\n";
        for (const auto& fault : tool.faults) script += "  " + fault.subcommand + ")\n" + fault.body + "\n    ;;\n";
        script += "esac\n";
    }
    return script + "exec \"$real\" \"$@\"\n";
}

std::filesystem::path write_fault_tool(const std::filesystem::path& dir, const FaultTool& tool) {
    return write_executable(dir, "yarv", fault_tool_script(tool, dir));
}

}  // namespace golden_self
