// The rerun line on Windows is for cmd.exe, the shell every Windows has and
// whose parsing has not changed in decades (Windows PowerShell 5.1 drops
// empty arguments and mangles embedded quotes when it starts a program, and
// the fixed PowerShell 7.3+ is not installed everywhere):
//
//   cd /d ^"<dir>^" && set ^"NAME=value^" && set ^"GONE=^" && "<program>" <args> <NUL
//
// It is meant for an interactive cmd.exe prompt (or `cmd /d /c <line>`),
// with delayed expansion off, its default. How it is written:
// - cmd's own metacharacters (^ & | < > ( ) % ! ") are escaped with a caret
//   everywhere cmd would see them, so cmd never expands %NAME% and never
//   enters its quoted mode except around blanks; the carets are gone by the
//   time a command sees its text.
// - `set "NAME=value"` and `cd /d "dir"` take everything between the first
//   and the last quote, so values with blanks or quotes need no more.
// - Each argument is written so that the Microsoft C runtime gives it back
//   unchanged: blanks and percent signs inside a pair of quotes, a literal
//   quote as \" (with the backslashes before it doubled), backslashes
//   elsewhere as they are. run() writes its line with the same
//   escapes (command_line_windows.cpp), quoting each such argument whole. A percent sign in quotes of its own cannot
//   start a variable name that cmd would expand, as any name up to the next
//   one would hold a quote; this holds for Wine's cmd too, which removes
//   carets before it expands variables.
// - In the `set` and `cd` words a percent sign is escaped with a caret, which
//   stops cmd.exe from expanding %NAME% but not Wine's cmd (see above).
// - The program is written in one pair of quotes (Wine's cmd finds no
//   program in a word that leaves and re-enters quotes), so a program path holding
//   %NAME% of a variable that is set would be expanded; a single percent
//   sign in it is harmless.
// - Standard input is the NUL device: the tool reads end of file at once,
//   as from run()'s closed pipe.
// - A carriage return or line feed in any word cannot be written for cmd
//   (it ends the command); such a line is not replayable as it stands.
#include "platform/rerun_line.hpp"

#include <string_view>
#include <vector>

#include "command_line_windows.hpp"
#include "platform/environment.hpp"
#include "platform/text_view.hpp"

namespace platform {
namespace {

// Every metacharacter escaped: cmd stays out of its quoted mode and passes
// the text on, carets removed.
std::string escaped(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (windows::is_cmd_special(c)) out += '^';
        out += c;
    }
    return out;
}

}  // namespace

std::string rerun_line(const Command& command, const std::filesystem::path& default_dir) {
    // Bytes that are not UTF-8 cannot reach a Windows program anyway (run()
    // refuses them); shown as U+FFFD the line stays text.
    const auto text = [](std::string_view bytes) { return decode_lossy(bytes); };
    std::string line = "cd /d ";
    line += escaped("\"" + path_text(command.working_dir.value_or(default_dir)) + "\"");
    for (const auto& name : command.env_removals) {
        line += " && set ";
        line += escaped("\"" + text(name) + "=\"");
    }
    for (const auto& [name, value] : command.env_overrides) {
        line += " && set ";
        line += escaped("\"" + text(name) + "=" + text(value) + "\"");
    }
    line += " && ";
    std::vector<std::string> args;
    args.reserve(command.args.size());
    for (const auto& arg : command.args) args.push_back(text(arg));
    line += windows::command_line(text(command.program), args, windows::LineFor::cmd);
    line += " <NUL";
    return line;
}

}  // namespace platform
