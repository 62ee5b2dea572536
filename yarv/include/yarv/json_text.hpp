// JSON to text without surprises: compact, and never throwing on bytes that
// are not UTF-8 (they become U+FFFD).
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace yarv {

std::string compact_json(const nlohmann::ordered_json& value);

// `text` as a quoted, escaped JSON string, for messages that echo untrusted input.
std::string json_quote(std::string_view text);

}  // namespace yarv
