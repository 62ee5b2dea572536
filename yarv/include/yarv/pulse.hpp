// The pulse period argument and the wait itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace yarv {

inline constexpr std::uint64_t minimum_pulse_seconds = 60;

struct SecondsArgument {
    std::optional<std::uint64_t> value;
    // Why it is not a number, when value is unset.
    std::string_view problem;
};

// Plain decimal digits only: no sign, no blanks.
SecondsArgument parse_seconds(std::string_view text) noexcept;

// Sleeps the full period even when signals interrupt it.
void sleep_seconds(std::uint64_t seconds) noexcept;

}  // namespace yarv
