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

// Why `text` must not be handed to the parser (a NUL byte, or arrays and
// objects nested deeper than max_json_depth), or nullopt.
std::optional<std::string> json_text_problem(std::string_view text);

// Parses exactly one JSON value, white space around it allowed; a discarded
// value for anything else, including what json_text_problem refuses.
nlohmann::ordered_json parse_json_strictly(std::string_view text);

// One line: control bytes and backslashes escaped, for ids echoed in markers.
std::string escape_control(std::string_view text);

}  // namespace yarv
