#include "command_line_windows.hpp"

namespace platform::windows {

bool is_cmd_special(char c) noexcept { return std::string_view("^&|<>()%!\"").find(c) != std::string_view::npos; }

namespace {

// Blanks split arguments. A line break cannot be written for cmd at all (it
// ends the command), so there only blanks and percent signs are quoted.
bool in_quotes(char c, LineFor reader) noexcept {
    if (c == ' ' || c == '\t') return true;
    return reader == LineFor::cmd ? c == '%' : c == '\n' || c == '\v';
}

// Only the runs that need quotes get them, never the whole argument: cmd
// takes a caret inside quotes as text, so its metacharacters must stay
// outside. Backslashes are literal except in a run that ends at a quote,
// where each one is doubled (and a literal quote escaped).
void append_argument(std::string& line, std::string_view arg, LineFor reader) {
    if (arg.empty()) {
        line += "\"\"";
        return;
    }
    std::size_t backslashes = 0;
    for (std::size_t i = 0; i < arg.size(); ++i) {
        const char c = arg[i];
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (in_quotes(c, reader)) {
            // One pair per run: two pairs side by side would read as an
            // escaped quote.
            line.append(backslashes * 2, '\\');
            line += '"';
            while (i < arg.size() && in_quotes(arg[i], reader)) line += arg[i++];
            line += '"';
            --i;
        } else if (c == '"') {
            line.append(backslashes * 2 + 1, '\\');
            if (reader == LineFor::cmd) line += '^';
            line += '"';
        } else {
            line.append(backslashes, '\\');
            if (reader == LineFor::cmd && is_cmd_special(c)) line += '^';
            line += c;
        }
        backslashes = 0;
    }
    line.append(backslashes, '\\');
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
