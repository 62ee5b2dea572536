#include "fault_tool.hpp"

#include "suite_runner.hpp"

namespace golden_self {

namespace {

// Quoted for sh: single quotes, each ' written as '\''.
std::string quoted(const std::string& text) {
    // The text it's comes out as 'it'\''s': the quote is closed, an escaped one added, and the
    // quote opened again.
    std::string out = "'";
    for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

}  // namespace

std::string fault_tool_script(const FaultTool& tool, const std::filesystem::path& dir) {
    std::string script = "#!/bin/sh\nreal=" + quoted(tool.real.string()) + "\nhere=" + quoted(dir.string()) + "\n";
    // $(...) strips trailing newlines, so a dot is printed last and cut off again; s keeps the
    // tool's status from being replaced by printf's. In capture_err 2>&1 must stand before 1>&3,
    // or stderr would follow stdout to descriptor 3.
    script +=
        "capture_out() { out=$(\"$real\" \"$@\"; s=$?; printf .; exit $s); rc=$?; out=${out%.}; }\n"
        "capture_err() { exec 3>&1; err=$(\"$real\" \"$@\" 2>&1 1>&3; s=$?; printf .; exit $s); rc=$?; "
        "err=${err%.}; exec 3>&-; }\n";
    if (!tool.prelude.empty()) script += tool.prelude + "\n";
    if (!tool.faults.empty()) {
        script += "case \"$2\" in\n";
        // sh takes the first pattern that matches, so a "*" listed early hides the faults after
        // it.
        for (const auto& fault : tool.faults) script += "  " + fault.subcommand + ")\n" + fault.body + "\n    ;;\n";
        script += "esac\n";
    }
    return script + "exec \"$real\" \"$@\"\n";
}

std::filesystem::path write_fault_tool(const std::filesystem::path& dir, const FaultTool& tool) {
    return write_executable(dir, "yarv", fault_tool_script(tool, dir));
}

namespace {

std::string hex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out = "x";  // never empty, so every field reads as one word
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

}  // namespace

// The plan has one line per change: subcommand, key, value; each word in
// hex so that any byte fits.
std::filesystem::path write_compiled_fault_tool(const std::filesystem::path& dir, const std::filesystem::path& program,
                                                const std::filesystem::path& real,
                                                const std::vector<CompiledFault>& faults) {
    std::filesystem::path tool = dir / "yarv";
    // The program finds its plan by replacing its own extension with .plan, so yarv.exe and yarv
    // both lead to yarv.plan.
    tool += program.extension();
    std::filesystem::copy_file(program, tool, std::filesystem::copy_options::overwrite_existing);
    std::string plan = hex("*") + " " + hex("real") + " " + hex(real.string()) + "\n";
    for (const auto& fault : faults) {
        const auto line = [&](std::string_view key, std::string_view value) {
            plan += hex(fault.subcommand) + " " + hex(key) + " " + hex(value) + "\n";
        };
        // The program applies the lines in file order, so the order here counts: stdout "a\n" with
        // crlf and "b\n" appended gives "a\r\nb\n".
        if (fault.sleep_first) line("sleep_ms", std::to_string(fault.sleep_first->count()));
        if (fault.replace_stdout) line("replace_stdout", *fault.replace_stdout);
        if (fault.crlf) line("crlf", "");
        if (!fault.append_stdout.empty()) line("append_stdout", fault.append_stdout);
        if (!fault.drop_from_stderr.empty()) line("drop_from_stderr", fault.drop_from_stderr);
        if (fault.exit_code) line("exit_code", std::to_string(*fault.exit_code));
        if (fault.crash) line("crash", "");
        if (fault.breakpoint) line("breakpoint", "");
        if (fault.leave_running) line("leave_running", "");
        if (fault.raise_ctrl_c) line("raise_ctrl_c", "");
        if (fault.ctrl_c_to_its_console) line("ctrl_c_to_its_console", "");
    }
    write_file(dir / "yarv.plan", plan);
    return tool;
}

}  // namespace golden_self
