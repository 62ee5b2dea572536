// Reports that let a maintainer see what broke without a second run:
// escaped, line-numbered views of byte strings that differ, and received
// texts and JSON values cut to a size a console can take.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

// GoogleTest would print a json value as a container of itself; a value the
// tool printed may also be huge, so the rendering is bounded. Declared here,
// beside the type's use, so that every file of a test program prints json
// values the same way.
namespace nlohmann {
void PrintTo(const json& value, std::ostream* os);
}  // namespace nlohmann

namespace golden_live {

// Any text that a failure report quotes, made fit for every form of the
// report (console, XML, JSON) and harmless on a terminal: valid UTF-8 stays
// as it is, line feeds and tabs included, while each byte of an invalid
// UTF-8 sequence, each U+FFFE or U+FFFF (no XML 1.0 character) and each
// control a terminal would act on (the rest of C0, DEL, C1) shows as "\xNN"
// escapes, a carriage return as "\r". A backslash stays as it is.
std::string report_text(std::string_view text);

// One line of bytes made readable: valid printable UTF-8 as it is, "\\" for
// a backslash, "\r", "\t", "\n", and "\xNN" for other control bytes, for
// every byte of an invalid UTF-8 sequence and of U+FFFE and U+FFFF.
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

// A received text for the tail of a failure message, passed through
// report_text: whole while that comes to at most `limit` bytes; beyond, its
// head and its tail (cut on character boundaries, `limit` bytes together as
// printed) around a line that says how many bytes were left out.
std::string bounded_text(std::string_view text, std::size_t limit = kShownTextLimit);

// The diagnostic rendering of a JSON value: the compact dump (with U+FFFE,
// U+FFFF, DEL and the C1 controls as \u escapes) for anything whose rendering fits in `limit` bytes,
// else cut short, strings by head and tail and containers after as many items
// as fit, so that it comes to at most `limit` bytes plus a few dozen for the
// closing marks. A container 32 levels below the top that holds anything
// shows as "[... N item(s)]" or "{... N member(s)}", so the rendering never
// recurses deeply.
std::string render_json(const nlohmann::json& value, std::size_t limit = kShownTextLimit);

}  // namespace golden_live
