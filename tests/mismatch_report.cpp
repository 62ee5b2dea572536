#include "mismatch_report.hpp"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace golden_live {

namespace {

constexpr std::size_t kContextLines = 2;
constexpr std::size_t kLinesAfter = 6;
constexpr std::size_t kValueLimit = 2000;

// Length of the well-formed UTF-8 sequence at `i`, 0 when it is ill-formed.
std::size_t sequence_length(std::string_view s, std::size_t i) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = b(i);
    if (lead < 0x80) return 1;
    std::size_t len = 0;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        len = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        len = 3;
        if (lead == 0xE0) lo = 0xA0;
        if (lead == 0xED) hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        len = 4;
        if (lead == 0xF0) lo = 0x90;
        if (lead == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    if (i + len > s.size()) return 0;
    if (b(i + 1) < lo || b(i + 1) > hi) return 0;
    for (std::size_t k = 2; k < len; ++k) {
        if (b(i + k) < 0x80 || b(i + k) > 0xBF) return 0;
    }
    return len;
}

void append_hex(std::string& out, unsigned char byte) {
    char buf[5];
    std::snprintf(buf, sizeof buf, "\\x%02X", byte);
    out += buf;
}

struct Line {
    std::string_view content;
    bool has_newline;
};

std::vector<Line> split_lines(std::string_view bytes) {
    std::vector<Line> lines;
    std::size_t start = 0;
    while (start < bytes.size()) {
        const std::size_t nl = bytes.find('\n', start);
        if (nl == std::string_view::npos) {
            lines.push_back({bytes.substr(start), false});
            break;
        }
        lines.push_back({bytes.substr(start, nl - start), true});
        start = nl + 1;
    }
    return lines;
}

void append_side(std::string& out, const char* title, std::string_view bytes, std::size_t first_line) {
    out += "  ";
    out += title;
    out += ":\n";
    const auto lines = split_lines(bytes);
    if (lines.empty()) {
        out += "        (empty)\n";
        return;
    }
    const std::size_t from = first_line > kContextLines ? first_line - kContextLines : 0;
    const std::size_t to = std::min(lines.size(), first_line + kLinesAfter + 1);
    if (from > 0) out += "        ... " + std::to_string(from) + " equal line(s) ...\n";
    for (std::size_t i = from; i < to; ++i) {
        char number[32];
        std::snprintf(number, sizeof number, "%6zu | ", i + 1);
        out += number;
        out += escape_bytes(lines[i].content);
        out += '\n';
        if (!lines[i].has_newline) out += "       \\ no newline at end\n";
    }
    if (to < lines.size()) out += "        ... " + std::to_string(lines.size() - to) + " more line(s)\n";
}

}  // namespace

std::string escape_bytes(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte == '\\') {
            out += "\\\\";
        } else if (byte == '\r') {
            out += "\\r";
        } else if (byte == '\t') {
            out += "\\t";
        } else if (byte == '\n') {
            out += "\\n";
        } else if (byte < 0x20 || byte == 0x7F) {
            append_hex(out, byte);
        } else if (byte < 0x80) {
            out += static_cast<char>(byte);
        } else {
            const std::size_t len = sequence_length(bytes, i);
            const bool c1_control = len == 2 && byte == 0xC2 && static_cast<unsigned char>(bytes[i + 1]) < 0xA0;
            if (len == 0 || c1_control) {
                const std::size_t n = len == 0 ? 1 : len;
                for (std::size_t k = 0; k < n; ++k) append_hex(out, static_cast<unsigned char>(bytes[i + k]));
                i += n;
                continue;
            }
            out.append(bytes.substr(i, len));
            i += len;
            continue;
        }
        ++i;
    }
    return out;
}

std::string cut_for_report(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return escape_bytes(text);
    std::size_t end = limit;
    // Back up to a character boundary so the cut adds no false \xNN.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return escape_bytes(text.substr(0, end)) + "... (" + std::to_string(text.size()) + " bytes in all)";
}

std::string describe_byte_mismatch(std::string_view received, std::string_view expected,
                                   std::string_view golden_path) {
    const auto diff = std::mismatch(received.begin(), received.end(), expected.begin(), expected.end());
    const auto offset = static_cast<std::size_t>(diff.first - received.begin());
    const auto line_index =
        static_cast<std::size_t>(std::count(received.begin(), received.begin() + static_cast<std::ptrdiff_t>(offset), '\n'));

    std::string out = "standard output differs from the golden file ";
    out.append(golden_path);
    out += "\n  received " + std::to_string(received.size()) + " bytes, expected " +
           std::to_string(expected.size()) + " bytes; first difference at byte offset " + std::to_string(offset) +
           " (line " + std::to_string(line_index + 1) + ")\n";
    append_side(out, "expected (golden)", expected, line_index);
    append_side(out, "received", received, line_index);
    out += "  received value: \"" + cut_for_report(received, kValueLimit) + "\"\n";
    out += "  expected value: \"" + cut_for_report(expected, kValueLimit) + "\"";
    return out;
}

}  // namespace golden_live
