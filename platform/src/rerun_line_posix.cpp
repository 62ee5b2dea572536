#include "platform/rerun_line.hpp"

#include <string_view>

#include "platform/environment.hpp"

namespace platform {
namespace {

// Length of the valid UTF-8 character at the start of `text`, 0 if there
// is none.
std::size_t utf8_length(std::string_view text) noexcept {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const auto continuation = [&](std::size_t i) { return i < text.size() && (byte(i) & 0xC0) == 0x80; };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return continuation(1) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (text.size() < 3 || !continuation(1) || !continuation(2)) return 0;
        if (lead == 0xE0 && byte(1) < 0xA0) return 0;  // overlong
        if (lead == 0xED && byte(1) > 0x9F) return 0;  // surrogate
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (text.size() < 4 || !continuation(1) || !continuation(2) || !continuation(3)) return 0;
        if (lead == 0xF0 && byte(1) < 0x90) return 0;  // overlong
        if (lead == 0xF4 && byte(1) > 0x8F) return 0;  // past U+10FFFF
        return 4;
    }
    return 0;
}

// A byte that must not stand in the line as it is. A line feed may: it is
// text, and $(...) would drop it at the end of a piece.
bool needs_escape(unsigned char byte) noexcept { return (byte < 0x20 && byte != '\n') || byte == 0x7F; }

// 'it'\''s' for it's: nothing is special inside single quotes but the quote.
// Bytes that are not UTF-8 text, and control bytes, become
// "$(printf '\ooo')" pieces joined to the quoted ones.
std::string shell_word(std::string_view word) {
    // Most words are printable ASCII without a quote: quoted whole, as the
    // walk below would quote them.
    bool plain_ascii = true;
    const char* const bytes = word.data();
    for (std::size_t i = 0, size = word.size(); i < size && plain_ascii; ++i) {
        plain_ascii = bytes[i] >= 0x20 && bytes[i] <= 0x7E && bytes[i] != '\'';
    }
    std::string quoted;
    if (plain_ascii) {
        quoted.reserve(word.size() + 2);
        quoted += '\'';
        quoted.append(word);
        quoted += '\'';
        return quoted;
    }
    std::string plain;
    std::string escaped;
    const auto flush_plain = [&] {
        quoted += '\'';
        for (const char c : plain) {
            if (c == '\'') {
                quoted += "'\\''";
            } else {
                quoted += c;
            }
        }
        quoted += '\'';
        plain.clear();
    };
    const auto flush_escaped = [&] {
        quoted += "\"$(printf '" + escaped + "')\"";
        escaped.clear();
    };
    std::size_t i = 0;
    while (i < word.size()) {
        const std::size_t length = utf8_length(word.substr(i));
        const auto byte = static_cast<unsigned char>(word[i]);
        if (length == 0 || (length == 1 && needs_escape(byte))) {
            if (!plain.empty()) flush_plain();
            const char octal[] = {'\\', static_cast<char>('0' + (byte >> 6)), static_cast<char>('0' + ((byte >> 3) & 7)),
                                  static_cast<char>('0' + (byte & 7)), '\0'};
            escaped += octal;
            ++i;
            continue;
        }
        if (!escaped.empty()) flush_escaped();
        plain.append(word.substr(i, length));
        i += length;
    }
    if (!escaped.empty()) flush_escaped();
    if (!plain.empty() || quoted.empty()) flush_plain();
    return quoted;
}

}  // namespace

std::string rerun_line(const Command& command, const std::filesystem::path& default_dir) {
    // Appended piece by piece: g++ 12 at -O2 warns (-Wrestrict) on " " + a string.
    std::string line = "cd ";
    line += shell_word(path_text(command.working_dir.value_or(default_dir)));
    line += " &&";
    if (!command.env_removals.empty()) {
        line += " env";
        for (const auto& name : command.env_removals) {
            line += " -u ";
            line += shell_word(name);
        }
    }
    for (const auto& [name, value] : command.env_overrides) {
        line += ' ';
        line += name;
        line += '=';
        line += shell_word(value);
    }
    line += ' ';
    line += shell_word(command.program);
    for (const auto& arg : command.args) {
        line += ' ';
        line += shell_word(arg);
    }
    line += " </dev/null";
    return line;
}

}  // namespace platform
