/*
 * Converts between timestamp text and whole seconds in UTC, and words the distance between two
 * times. parse_utc_timestamp takes one fixed 20-character form; parse_rfc3339_timestamp accepts
 * fractions and offsets too, and hands the date and time part to the strict parser.
 * format_utc_timestamp writes the strict form. Parsing failures come back as nullopt, without a
 * reason.
 */
#include "yarv/timestamps.hpp"

#include <cstdio>

namespace yarv {
namespace {

// Does not check the length: the caller must know that pos + count lies within the text. A sign or
// a blank is refused like any other non-digit.
std::optional<int> decimal(std::string_view text, std::size_t pos, std::size_t count) noexcept {
    int value = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
    }
    return value;
}

// Everything but 1 takes the plural, so 0 gives "0 minutes ago".
std::string counted(long long count, std::string_view unit) {
    std::string text = std::to_string(count);
    text += ' ';
    text += unit;
    if (count != 1) {
        text += 's';
    }
    text += " ago";
    return text;
}

}  // namespace

std::optional<std::chrono::sys_seconds> parse_utc_timestamp(std::string_view text) noexcept {
    // The size test has to stay first, as it keeps the index tests after it within the text.
    if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
        text[16] != ':' || text[19] != 'Z') {
        return std::nullopt;
    }
    const auto year = decimal(text, 0, 4);
    const auto month = decimal(text, 5, 2);
    const auto day = decimal(text, 8, 2);
    const auto hour = decimal(text, 11, 2);
    const auto minute = decimal(text, 14, 2);
    const auto second = decimal(text, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second) {
        return std::nullopt;
    }
    const std::chrono::year_month_day date{std::chrono::year{*year},
                                           std::chrono::month{static_cast<unsigned>(*month)},
                                           std::chrono::day{static_cast<unsigned>(*day)}};
    // ok() knows month lengths and leap years, so 2026-02-30 is refused. A leap second, written
    // :60, is refused as well.
    if (!date.ok() || *hour > 23 || *minute > 59 || *second > 59) {
        return std::nullopt;
    }
    return std::chrono::sys_days{date} + std::chrono::hours{*hour} + std::chrono::minutes{*minute} +
           std::chrono::seconds{*second};
}

std::optional<std::chrono::sys_seconds> parse_rfc3339_timestamp(std::string_view text) noexcept {
    if (text.size() < 20 || (text[10] != 'T' && text[10] != 't')) {
        return std::nullopt;
    }
    // The first 19 characters run up to the seconds. Adding 'Z' makes them the strict form, so
    // local time is read as if it were UTC and corrected at the end.
    std::string base(text.substr(0, 19));
    base[10] = 'T';
    base += 'Z';
    auto when = parse_utc_timestamp(base);
    if (!when) {
        return std::nullopt;
    }
    std::size_t pos = 19;
    // The fraction must have at least one digit. Its value is dropped, so 13:00:00.9 counts as
    // 13:00:00.
    if (text[pos] == '.') {
        const std::size_t digits_start = ++pos;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            ++pos;
        }
        if (pos == digits_start) {
            return std::nullopt;
        }
    }
    // This is empty when the text ends after the fraction; the size test below then refuses it,
    // since a zone is required.
    const std::string_view zone = text.substr(pos);
    if (zone == "Z" || zone == "z") {
        return when;
    }
    if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':') {
        return std::nullopt;
    }
    const auto hours = decimal(zone, 1, 2);
    const auto minutes = decimal(zone, 4, 2);
    if (!hours || !minutes || *hours > 23 || *minutes > 59) {
        return std::nullopt;
    }
    // For 13:00:00+02:00 the offset is 120 minutes and the result 11:00:00 UTC; 13:00:00-05:30
    // gives 18:30:00.
    const std::chrono::minutes offset{*hours * 60 + *minutes};
    // Local time = UTC + offset.
    return zone[0] == '+' ? *when - offset : *when + offset;
}

std::string format_utc_timestamp(std::chrono::sys_seconds when) {
    // floor rounds towards the past, also before 1970, so the time of day is not negative.
    const auto day = std::chrono::floor<std::chrono::days>(when);
    const std::chrono::year_month_day date{day};
    const std::chrono::hh_mm_ss<std::chrono::seconds> time{when - day};
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02lld:%02lld:%02lldZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<long long>(time.hours().count()), static_cast<long long>(time.minutes().count()),
                  static_cast<long long>(time.seconds().count()));
    return buffer;
}

std::string ago_text(std::chrono::sys_seconds then, std::chrono::sys_seconds now) {
    // A `then` in the future counts as no time at all instead of giving a negative number.
    const long long elapsed = then < now ? (now - then).count() : 0;
    const long long minutes = elapsed / 60;
    if (minutes < 60) {
        return counted(minutes, "minute");
    }
    // Each division rounds down: 5399 seconds are 89 minutes, hence "1 hour ago", and 47 hours are
    // "1 day ago".
    const long long hours = minutes / 60;
    if (hours < 24) {
        return counted(hours, "hour");
    }
    return counted(hours / 24, "day");
}

}  // namespace yarv
