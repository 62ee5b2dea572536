// Reports that let a maintainer see what broke without a second run:
// escaped, line-numbered views of byte strings that differ.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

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
// with the total size when anything was cut.
std::string cut_for_report(std::string_view text, std::size_t limit);

}  // namespace golden_live
