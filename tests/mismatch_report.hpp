// Reports that let a maintainer see what broke without a second run:
// escaped, line-numbered views of byte strings that differ, and received
// texts and JSON values cut to a size a console can take.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace golden_live {

// One line of bytes made readable: valid printable UTF-8 as it is, "\\" for
// a backslash, "\r", "\t", "\n", and "\xNN" for other control bytes and for
// every byte of an invalid UTF-8 sequence.
std::string escape_bytes(std::string_view bytes);

// The report of a failed byte comparison against a golden file: its path,
// both lengths, the offset of the first difference, a line view of both
// sides around it with a marker where a side lacks the final newline, and
// both values escaped (cut to a readable length).
std::string describe_byte_mismatch(std::string_view received, std::string_view expected,
                                   std::string_view golden_path);

// At most `limit` bytes of `text` (cut on a character boundary), escaped,
// with the total size when anything was cut. A non-empty text never shows
// as empty.
std::string cut_for_report(std::string_view text, std::size_t limit);

// How much of a received text a failure message shows whole.
inline constexpr std::size_t kShownTextLimit = 64 * 1024;

// A received text for the tail of a failure message: unchanged up to
// `limit` bytes; beyond, its head and its tail (cut on character
// boundaries) around a line that says how many bytes were left out.
std::string bounded_text(std::string_view text, std::size_t limit = kShownTextLimit);

// The diagnostic rendering of a JSON value: the compact dump for anything
// that fits in `limit` bytes, else cut short, strings by head and tail and
// containers after as many items as fit. Nesting below a few dozen levels
// shows as "[...]" or "{...}", so the rendering never recurses deeply.
std::string render_json(const nlohmann::json& value, std::size_t limit = kShownTextLimit);

}  // namespace golden_live
