/*
 * Checks the timestamp functions against fixed tables: relative age text, the strict stored UTC
 * form, and the wider RFC 3339 form. Each test loops over its cases under a `SCOPED_TRACE`, so a
 * failure names the input that caused it. No case reads the system clock, which keeps the results
 * repeatable.
 */
#include "yarv/timestamps.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

using std::chrono::days;
using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;
using std::chrono::sys_seconds;

TEST(AgoText, FloorsToTheLargestWholeUnit) {
    const sys_seconds now{seconds{1778421600}};  // 2026-05-10T14:00:00Z
    struct Case {
        seconds before;
        const char* expected;
    };
    // Values sit on both sides of each unit change: 59 s is still 0 minutes and 60 s is 1 minute.
    // Days are the largest unit, so 400 days stays in days. A negative `before` puts the time
    // after `now`, and the expected text stops at 0 minutes.
    const Case cases[] = {
        {seconds{0}, "0 minutes ago"},
        {seconds{59}, "0 minutes ago"},
        {seconds{60}, "1 minute ago"},
        {seconds{119}, "1 minute ago"},
        {seconds{120}, "2 minutes ago"},
        {minutes{59} + seconds{59}, "59 minutes ago"},
        {hours{1}, "1 hour ago"},
        {hours{2} - seconds{1}, "1 hour ago"},
        {hours{3}, "3 hours ago"},
        {hours{24} - seconds{1}, "23 hours ago"},
        {days{1}, "1 day ago"},
        {days{2} - seconds{1}, "1 day ago"},
        {days{5}, "5 days ago"},
        {days{400}, "400 days ago"},
        {-seconds{1}, "0 minutes ago"},
        {-days{3}, "0 minutes ago"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before.count());
        EXPECT_EQ(yarv::ago_text(now - c.before, now), c.expected);
    }
}

TEST(UtcTimestamp, ParsesOnlyTheStoredForm) {
    struct Case {
        const char* text;
        long long epoch;  // -1: refused
    };
    // The leap day is accepted in 2024 and refused in 2023. "+026" fills the four year places, so
    // a length check alone would let it through.
    const Case cases[] = {
        {"1970-01-01T00:00:00Z", 0},
        {"2000-03-01T00:00:00Z", 951868800},
        {"2026-05-10T14:00:00Z", 1778421600},
        {"2024-02-29T23:59:59Z", 1709251199},
        {"2023-02-29T00:00:00Z", -1},
        {"2026-13-01T00:00:00Z", -1},
        {"2026-04-31T00:00:00Z", -1},
        {"2026-00-10T00:00:00Z", -1},
        {"2026-05-10T24:00:00Z", -1},
        {"2026-05-10T14:60:00Z", -1},
        {"2026-05-10T14:00:60Z", -1},
        {"2026-05-10T14:00:00", -1},
        {"2026-05-10t14:00:00Z", -1},
        {"2026-05-10 14:00:00Z", -1},
        {"2026-05-10T14:00:00+00:00", -1},
        {"2026-05-10T14:00:00.5Z", -1},
        {"2026-5-10T14:00:00Z", -1},
        {"+026-05-10T14:00:00Z", -1},
        {"", -1},
        {"yesterday", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = yarv::parse_utc_timestamp(c.text);
        // Epoch 0 is a valid result, so only negative values mark a refusal.
        if (c.epoch < 0) {
            EXPECT_FALSE(parsed.has_value());
            continue;
        }
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(parsed->time_since_epoch().count(), c.epoch);
        // Formatting must give back the exact input, which holds because the stored form has one
        // spelling per second.
        EXPECT_EQ(yarv::format_utc_timestamp(*parsed), c.text);
    }
}

}  // namespace

namespace {

struct Rfc3339Case {
    std::string text;
    std::optional<std::string> utc;
};

TEST(Rfc3339, FractionsAndOffsetsAreRead) {
    // The offset is subtracted to reach UTC: 14:00 at +02:00 is 12:00, and 01:30 at -05:30 is
    // 07:00. Fractions are cut, not rounded, so .999999999 stays in the same second.
    const std::vector<Rfc3339Case> cases = {
        {"2026-05-10T14:00:00Z", "2026-05-10T14:00:00Z"},
        {"2026-05-10t14:00:00z", "2026-05-10T14:00:00Z"},
        {"2026-05-10T14:00:00.999999999Z", "2026-05-10T14:00:00Z"},
        {"2026-05-10T14:00:00+02:00", "2026-05-10T12:00:00Z"},
        {"2026-05-10T01:30:00.25-05:30", "2026-05-10T07:00:00Z"},
        {"2026-12-31T23:00:00-01:00", "2027-01-01T00:00:00Z"},
        {"2026-05-10T14:00:00", std::nullopt},
        {"2026-05-10T14:00:00.Z", std::nullopt},
        {"2026-05-10T14:00:00+0200", std::nullopt},
        {"2026-05-10T14:00:00+24:00", std::nullopt},
        {"2026-05-10 14:00:00Z", std::nullopt},
        {"2026-02-30T14:00:00Z", std::nullopt},
        {"2026-05-10T14:00:00Zjunk", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = yarv::parse_rfc3339_timestamp(c.text);
        // Once this passes, a parsed value implies an expected one, so reading `*c.utc` below is
        // valid.
        ASSERT_EQ(parsed.has_value(), c.utc.has_value());
        if (parsed) {
            EXPECT_EQ(yarv::format_utc_timestamp(*parsed), *c.utc);
        }
    }
}

}  // namespace
