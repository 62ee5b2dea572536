#include "command_line_windows.hpp"

namespace platform::windows {

bool is_cmd_special(char c) noexcept { return std::string_view("^&|<>()%!\"").find(c) != std::string_view::npos; }

namespace {

// For cmd, the runs of blanks and percent signs that need quotes get them,
// never the whole argument: cmd takes a caret inside quotes as text, so its
// metacharacters must stay outside. A line break cannot be written for cmd
// at all (it ends the command).
bool in_quotes_for_cmd(char c) noexcept { return c == ' ' || c == '\t' || c == '%'; }

// For a process, an argument with a blank or a quote goes whole into one
// pair of quotes: programs that read their command line by their own rules
// (cmd /c among them) take it as one piece. Backslashes are literal except
// in a run that ends at a quote, where each one is doubled (and a literal
// quote escaped); a run at the end of a quoted argument is doubled too, so
// that the closing quote stays a quote.
void append_argument(std::string& line, std::string_view arg, LineFor reader) {
    const bool cmd = reader == LineFor::cmd;
    if (arg.empty()) {
        line += "\"\"";
        return;
    }
    const bool whole = !cmd && arg.find_first_of(" \t\n\v\"") != std::string_view::npos;
    if (!cmd && !whole) {
        line += arg;
        return;
    }
    if (whole) line += '"';
    std::size_t backslashes = 0;
    for (std::size_t i = 0; i < arg.size(); ++i) {
        const char c = arg[i];
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            line.append(backslashes * 2 + 1, '\\');
            if (cmd) line += '^';
            line += '"';
        } else if (cmd && in_quotes_for_cmd(c)) {
            // One pair per run: two pairs side by side would read as an
            // escaped quote.
            line.append(backslashes * 2, '\\');
            line += '"';
            while (i < arg.size() && in_quotes_for_cmd(arg[i])) line += arg[i++];
            line += '"';
            --i;
        } else {
            line.append(backslashes, '\\');
            if (cmd && is_cmd_special(c)) line += '^';
            line += c;
        }
        backslashes = 0;
    }
    if (whole) {
        line.append(backslashes * 2, '\\');
        line += '"';
    } else {
        line.append(backslashes, '\\');
    }
}

}  // namespace

std::string command_line(std::string_view program, const std::vector<std::string>& args, LineFor reader) {
    // The runtime reads the program name by its own rule: up to the next
    // quote when it starts with one, no escapes. A path holds no quote, and
    // cmd takes nothing in quotes as special but the percent sign.
    std::string line = "\"";
    line += program;
    line += '"';
    for (const auto& arg : args) {
        line += ' ';
        append_argument(line, arg, reader);
    }
    return line;
}

}  // namespace platform::windows
