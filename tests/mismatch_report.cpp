#include "mismatch_report.hpp"

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <vector>

namespace golden_live {

namespace {

constexpr std::size_t kContextLines = 2;
constexpr std::size_t kLinesAfter = 6;
constexpr std::size_t kValueLimit = 2000;
// A longer line shows as a window of this many bytes.
constexpr std::size_t kLineLimit = 2048;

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

// Where a cut at `at` has to move back to so that it splits no well-formed
// UTF-8 sequence: the start of the sequence that spans `at`, else `at`.
std::size_t boundary_at_or_before(std::string_view s, std::size_t at) {
    if (at >= s.size()) return s.size();
    for (std::size_t back = 1; back <= 3 && back <= at; ++back) {
        const std::size_t start = at - back;
        if ((static_cast<unsigned char>(s[start]) & 0xC0) != 0x80) {
            return sequence_length(s, start) > back ? start : at;
        }
    }
    return at;
}

// The same, moving forward past the sequence that spans `at`.
std::size_t boundary_at_or_after(std::string_view s, std::size_t at) {
    const std::size_t start = boundary_at_or_before(s, at);
    return start == at ? at : start + sequence_length(s, start);
}

// The bytes of the unit at `i` that a report cannot carry as they stand:
// 1 for a byte of an invalid sequence, 3 for U+FFFE and U+FFFF, else 0.
std::size_t unfit_length(std::string_view s, std::size_t i) {
    const std::size_t len = sequence_length(s, i);
    if (len == 0) return 1;
    if (len == 3 && s[i] == '\xEF' && s[i + 1] == '\xBF' && (s[i + 2] == '\xBE' || s[i + 2] == '\xBF')) return 3;
    return 0;
}

// The length of the unit at `i`: a whole well-formed sequence, or one byte
// of an ill-formed one.
std::size_t unit_length(std::string_view s, std::size_t i) { return std::max<std::size_t>(1, sequence_length(s, i)); }

// Where the unit that ends at `end` starts, read as unit_length reads it.
std::size_t unit_start_before(std::string_view s, std::size_t end) {
    for (std::size_t back = 2; back <= 4 && back <= end; ++back) {
        if (sequence_length(s, end - back) == back) return end - back;
    }
    return end - 1;
}

// Cuts by what a text prints as, `printed(s, i)` being the size of the unit
// at `i` once escaped: the end of the longest head, and the start of the
// longest tail, that print within `budget` bytes.
template <typename Printed>
std::size_t printed_head_end(std::string_view s, std::size_t budget, Printed printed) {
    std::size_t pos = 0;
    std::size_t used = 0;
    while (pos < s.size()) {
        const std::size_t cost = printed(s, pos);
        if (used + cost > budget) break;
        used += cost;
        pos += unit_length(s, pos);
    }
    return pos;
}

template <typename Printed>
std::size_t printed_tail_start(std::string_view s, std::size_t budget, std::size_t floor, Printed printed) {
    std::size_t pos = s.size();
    std::size_t used = 0;
    while (pos > floor) {
        const std::size_t start = unit_start_before(s, pos);
        if (start < floor) break;
        const std::size_t cost = printed(s, start);
        if (used + cost > budget) break;
        used += cost;
        pos = start;
    }
    return pos;
}

// A control character a terminal would act on: C0 but line feed and tab,
// DEL, and C1 (U+0080..U+009F, two bytes from 0xC2). Its length at `i`, or 0.
std::size_t control_length(std::string_view s, std::size_t i) {
    const auto byte = static_cast<unsigned char>(s[i]);
    if ((byte < 0x20 && byte != '\n' && byte != '\t') || byte == 0x7F) return 1;
    if (byte == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(s[i + 1]) < 0xA0) {
        return 2;
    }
    return 0;
}

// A control as the byte diffs write it: "\r", else "\xNN" for each byte.
void append_control(std::string& out, std::string_view s, std::size_t i, std::size_t len) {
    if (s[i] == '\r') {
        out += "\\r";
        return;
    }
    for (std::size_t k = 0; k < len; ++k) append_hex(out, static_cast<unsigned char>(s[i + k]));
}

// What one unit prints as through report_text.
std::size_t report_printed(std::string_view s, std::size_t i) {
    if (const std::size_t control = control_length(s, i); control != 0) return s[i] == '\r' ? 2 : 4 * control;
    const std::size_t unfit = unfit_length(s, i);
    return unfit != 0 ? 4 * unfit : unit_length(s, i);
}

// The size of a whole text through report_text, counted up to just past `cap`.
std::size_t report_size(std::string_view s, std::size_t cap) {
    std::size_t used = 0;
    for (std::size_t pos = 0; pos < s.size() && used <= cap; pos += unit_length(s, pos)) used += report_printed(s, pos);
    return used;
}

std::string left_out(std::size_t bytes) { return "[... " + std::to_string(bytes) + " bytes left out ...]"; }

// One line of the line view: whole when it is short; else a window of it,
// around `column` (the first difference) when that lies in the line.
std::string show_line(std::string_view content, std::size_t column) {
    if (content.size() <= kLineLimit) return escape_bytes(content);
    if (column > content.size()) {
        const std::size_t head = boundary_at_or_before(content, kLineLimit / 2);
        const std::size_t tail = boundary_at_or_after(content, content.size() - kLineLimit / 2);
        return escape_bytes(content.substr(0, head)) + left_out(tail - head) + escape_bytes(content.substr(tail));
    }
    const std::size_t want = column > kLineLimit / 2 ? column - kLineLimit / 2 : 0;
    const std::size_t from = boundary_at_or_before(content, want);
    const std::size_t to = boundary_at_or_before(content, std::min(content.size(), want + kLineLimit));
    std::string out;
    if (from > 0) out += left_out(from);
    out += escape_bytes(content.substr(from, to - from));
    if (to < content.size()) out += left_out(content.size() - to);
    return out;
}

// Walks only to the lines it shows: splitting a large output into lines
// first would cost far more than the report.
void append_side(std::string& out, const char* title, std::string_view bytes, std::size_t first_line,
                 std::size_t diff_offset) {
    out += "  ";
    out += title;
    out += ":\n";
    if (bytes.empty()) {
        out += "        (empty)\n";
        return;
    }
    const std::size_t from = first_line > kContextLines ? first_line - kContextLines : 0;
    const std::size_t to = first_line + kLinesAfter + 1;
    std::size_t pos = 0;
    std::size_t line = 0;
    for (; line < from && pos < bytes.size(); ++line) {
        const std::size_t nl = bytes.find('\n', pos);
        pos = nl == std::string_view::npos ? bytes.size() : nl + 1;
    }
    if (line > 0) out += "        ... " + std::to_string(line) + " equal line(s) ...\n";
    for (; line < to && pos < bytes.size(); ++line) {
        const std::size_t nl = bytes.find('\n', pos);
        const std::size_t end = nl == std::string_view::npos ? bytes.size() : nl;
        const std::size_t column = diff_offset >= pos ? diff_offset - pos : std::string_view::npos;
        char number[32];
        std::snprintf(number, sizeof number, "%6zu | ", line + 1);
        out += number;
        out += show_line(bytes.substr(pos, end - pos), column);
        out += '\n';
        if (nl == std::string_view::npos) out += "       \\ no newline at end\n";
        pos = end == bytes.size() ? end : end + 1;
    }
    const std::string_view rest = bytes.substr(pos);
    const auto more = static_cast<std::size_t>(std::count(rest.begin(), rest.end(), '\n')) +
                      (!rest.empty() && rest.back() != '\n' ? 1 : 0);
    if (more > 0) out += "        ... " + std::to_string(more) + " more line(s)\n";
}

// What one unit of a string prints as inside a rendered JSON string.
std::size_t json_printed(std::string_view s, std::size_t i) {
    const auto byte = static_cast<unsigned char>(s[i]);
    switch (byte) {
        case '"': case '\\': case '\b': case '\f': case '\n': case '\r': case '\t': return 2;
        default: break;
    }
    if (byte < 0x20 || control_length(s, i) != 0) return 6;
    const std::size_t unfit = unfit_length(s, i);
    if (unfit == 3) return 6;
    if (unfit == 1) return 4;
    return unit_length(s, i);
}

// Escaped as json::dump() escapes, but U+FFFE and U+FFFF as \u escapes
// (no XML report could carry them) and an invalid byte, which dump() would
// refuse, as "\xNN".
void append_json_string(std::string& out, std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const char c = s[i];
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out += "\\\""; ++i; continue;
            case '\\': out += "\\\\"; ++i; continue;
            case '\b': out += "\\b"; ++i; continue;
            case '\f': out += "\\f"; ++i; continue;
            case '\n': out += "\\n"; ++i; continue;
            case '\r': out += "\\r"; ++i; continue;
            case '\t': out += "\\t"; ++i; continue;
            default: break;
        }
        char escaped[8];
        if (byte < 0x20 || byte == 0x7F) {
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
            ++i;
            continue;
        }
        // dump() leaves C1 controls raw; a terminal would act on them.
        if (control_length(s, i) == 2) {
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(s[i + 1]));
            out += escaped;
            i += 2;
            continue;
        }
        const std::size_t unfit = unfit_length(s, i);
        if (unfit == 3) {
            out += s[i + 2] == '\xBE' ? "\\ufffe" : "\\uffff";
            i += 3;
        } else if (unfit == 1) {
            append_hex(out, byte);
            ++i;
        } else {
            const std::size_t len = unit_length(s, i);
            out.append(s.substr(i, len));
            i += len;
        }
    }
}

// The size of a string's rendering (quotes included), counted up to just
// past `cap`.
std::size_t json_string_size(std::string_view s, std::size_t cap) {
    std::size_t used = 2;
    for (std::size_t pos = 0; pos < s.size() && used <= cap; pos += unit_length(s, pos)) used += json_printed(s, pos);
    return used;
}

// Renders like json::dump(). In the whole mode nothing is cut but nesting,
// and the rendering gives up once it passes its limit; in the cut mode it
// keeps to the limit. Depth is capped so that a value nested thousands
// deep cannot exhaust the stack.
class JsonRendering {
public:
    JsonRendering(std::size_t limit, bool whole) : limit_(limit), whole_(whole) {}

    void value(const nlohmann::json& v, std::size_t depth) {
        if (gave_up()) return;
        using Type = nlohmann::json::value_t;
        switch (v.type()) {
            case Type::string: string(v.get_ref<const std::string&>(), room()); break;
            case Type::array: container(v, depth, '[', ']', false); break;
            case Type::object: container(v, depth, '{', '}', true); break;
            case Type::binary: out_ += "<binary, " + std::to_string(v.get_binary().size()) + " bytes>"; break;
            default: out_ += v.dump(); break;  // null, boolean, number: a few bytes
        }
    }

    // The whole mode passed its limit.
    bool gave_up() const { return whole_ && out_.size() > limit_; }
    std::string take() && { return std::move(out_); }

private:
    static constexpr std::size_t kShownDepth = 32;
    static constexpr std::size_t kLeastStringRoom = 64;
    // Kept free by each open container for its "... N more" and its close.
    static constexpr std::size_t kCloseRoom = 32;
    // An item is begun only with this much room; a key takes at most half,
    // so that a cut key leaves its value room too.
    static constexpr std::size_t kItemRoom = 256;

    std::size_t room() const {
        if (whole_) return static_cast<std::size_t>(-1);
        const std::size_t used = out_.size() + reserved_;
        return used < limit_ ? limit_ - used : 0;
    }

    void string(std::string_view s, std::size_t budget) {
        if (whole_) {
            // A string that alone passes the limit ends the attempt without
            // being copied in first.
            if (json_string_size(s, limit_) > limit_) {
                out_.resize(limit_ + 1);
                return;
            }
            budget = static_cast<std::size_t>(-1);
        }
        budget = std::max(budget, kLeastStringRoom);
        out_ += '"';
        if (json_string_size(s, budget) <= budget) {
            append_json_string(out_, s);
        } else {
            // The budget is for the characters shown; the quotes and the
            // count of what is left out come on top.
            const std::size_t head = printed_head_end(s, budget / 2, json_printed);
            const std::size_t tail = printed_tail_start(s, budget / 2, head, json_printed);
            append_json_string(out_, s.substr(0, head));
            out_ += left_out(tail - head);
            append_json_string(out_, s.substr(tail));
        }
        out_ += '"';
    }

    void container(const nlohmann::json& v, std::size_t depth, char open, char close, bool keyed) {
        if (!v.empty() && depth >= kShownDepth) {
            out_ += open;
            out_ += "... " + std::to_string(v.size()) + (keyed ? " member(s)" : " item(s)");
            out_ += close;
            return;
        }
        out_ += open;
        reserved_ += kCloseRoom;
        std::size_t shown = 0;
        for (auto it = v.begin(); it != v.end() && !gave_up(); ++it, ++shown) {
            if (shown > 0) out_ += ',';
            if (room() < kItemRoom) {
                out_ += "... " + std::to_string(v.size() - shown) + " more";
                break;
            }
            if (keyed) {
                string(it.key(), room() / 2);
                out_ += ':';
            }
            value(*it, depth + 1);
        }
        reserved_ -= kCloseRoom;
        out_ += close;
    }

    std::string out_;
    std::size_t limit_;
    bool whole_;
    std::size_t reserved_ = 0;
};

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
            if (len == 0 || c1_control || unfit_length(bytes, i) != 0) {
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
    std::size_t end = boundary_at_or_before(text, limit);
    // A limit inside the first character still shows that character.
    if (end == 0 && limit > 0) end = std::max<std::size_t>(1, sequence_length(text, 0));
    return escape_bytes(text.substr(0, end)) + "... (" + std::to_string(text.size()) + " bytes in all)";
}

std::string report_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (const std::size_t control = control_length(text, i); control != 0) {
            append_control(out, text, i, control);
            i += control;
            continue;
        }
        if (const std::size_t unfit = unfit_length(text, i); unfit != 0) {
            for (std::size_t k = 0; k < unfit; ++k) append_hex(out, static_cast<unsigned char>(text[i + k]));
            i += unfit;
            continue;
        }
        const std::size_t len = unit_length(text, i);
        out.append(text.substr(i, len));
        i += len;
    }
    return out;
}

std::string bounded_text(std::string_view text, std::size_t limit) {
    if (report_size(text, limit) <= limit) return report_text(text);
    const std::size_t head = printed_head_end(text, limit / 2, report_printed);
    const std::size_t tail = printed_tail_start(text, limit / 2, head, report_printed);
    std::string out = report_text(text.substr(0, head));
    out += '\n' + left_out(tail - head) + '\n';
    out += report_text(text.substr(tail));
    return out;
}

std::string render_json(const nlohmann::json& value, std::size_t limit) {
    JsonRendering whole(limit, /*whole=*/true);
    whole.value(value, 0);
    if (!whole.gave_up()) return std::move(whole).take();
    JsonRendering cut(limit, /*whole=*/false);
    cut.value(value, 0);
    return std::move(cut).take();
}

std::string describe_byte_mismatch(std::string_view received, std::string_view expected,
                                   std::string_view golden_path) {
    const auto diff = std::mismatch(received.begin(), received.end(), expected.begin(), expected.end());
    const auto offset = static_cast<std::size_t>(diff.first - received.begin());
    const auto line_index =
        static_cast<std::size_t>(std::count(received.begin(), received.begin() + static_cast<std::ptrdiff_t>(offset), '\n'));

    std::string out = "standard output differs from the golden file ";
    out += report_text(golden_path);
    out += "\n  received " + std::to_string(received.size()) + " bytes, expected " +
           std::to_string(expected.size()) + " bytes; first difference at byte offset " + std::to_string(offset) +
           " (line " + std::to_string(line_index + 1) + ")\n";
    append_side(out, "expected (golden)", expected, line_index, offset);
    append_side(out, "received", received, line_index, offset);
    out += "  received value: \"" + cut_for_report(received, kValueLimit) + "\"\n";
    out += "  expected value: \"" + cut_for_report(expected, kValueLimit) + "\"";
    return out;
}

}  // namespace golden_live

namespace nlohmann {
void PrintTo(const json& value, std::ostream* os) { *os << golden_live::render_json(value); }
}  // namespace nlohmann
