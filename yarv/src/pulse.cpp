#include "yarv/pulse.hpp"

#include <charconv>
#include <chrono>
#include <thread>

namespace yarv {

SecondsArgument parse_seconds(std::string_view text) noexcept {
    if (text.empty()) {
        return {std::nullopt, "cannot parse integer from empty string"};
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error == std::errc::result_out_of_range) {
        return {std::nullopt, "number too large to fit in target type"};
    }
    if (error != std::errc{} || end != text.data() + text.size()) {
        return {std::nullopt, "invalid digit found in string"};
    }
    return {value, {}};
}

void sleep_seconds(std::uint64_t seconds) noexcept {
    // Day-sized steps keep any requested period within time_t.
    constexpr std::uint64_t step = 86400;
    while (seconds > 0) {
        const std::uint64_t now_step = seconds < step ? seconds : step;
        // Resumes after a signal handler ran, for the time that was left.
        std::this_thread::sleep_for(std::chrono::seconds(now_step));
        seconds -= now_step;
    }
}

}  // namespace yarv
