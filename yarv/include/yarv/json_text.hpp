// JSON to text without surprises: compact, and never throwing on bytes that
// are not UTF-8 (they become U+FFFD); and the checks that make text from
// someone else's file safe to parse.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace yarv {

// Far deeper than any real document, far shallower than what overflows a stack.
inline constexpr std::size_t max_json_depth = 256;

std::string compact_json(const nlohmann::ordered_json& value);

// `text` as a quoted, escaped JSON string, for messages that echo untrusted input.
std::string json_quote(std::string_view text);

// compact_json cut to at most about `max_bytes`, for messages.
std::string bounded_json(const nlohmann::ordered_json& value, std::size_t max_bytes = 64);

// Why `text` must not be handed to the parser (a NUL byte, arrays and
// objects nested deeper than max_json_depth, or more than `max_values`
// values and members), or nullopt. A single pass over the bytes.
std::optional<std::string> json_text_problem(std::string_view text,
                                             std::size_t max_values = static_cast<std::size_t>(-1));

// Parses exactly one JSON value, white space around it allowed; a discarded
// value for anything else, including what json_text_problem refuses. Cost
// linear in the text. Members keep their order; of a key repeated in one
// object the last value is kept, at the place where the key first stood.
nlohmann::ordered_json parse_json_strictly(std::string_view text);

// One line: control bytes and backslashes escaped, for ids echoed in markers.
std::string escape_control(std::string_view text);

}  // namespace yarv
