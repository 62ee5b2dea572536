// UTC timestamps as stored on disk ("%Y-%m-%dT%H:%M:%SZ") and "... ago" texts.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace yarv {

// Strict: exactly the stored form, a real calendar date, no leap second.
std::optional<std::chrono::sys_seconds> parse_utc_timestamp(std::string_view text) noexcept;

// Any RFC 3339 date-time, as other tools write it: a fraction of a second
// (dropped) and a "Z" or a numeric offset; "T"/"Z" in either case.
std::optional<std::chrono::sys_seconds> parse_rfc3339_timestamp(std::string_view text) noexcept;

std::string format_utc_timestamp(std::chrono::sys_seconds when);

// Whole units rounded down: minutes below an hour, hours below a day, else
// days. Always ends in " ago"; a time in the future counts as now.
std::string ago_text(std::chrono::sys_seconds then, std::chrono::sys_seconds now);

}  // namespace yarv
