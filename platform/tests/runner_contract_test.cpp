// What the runner must do on every OS, run against the test child (the
// POSIX one or the Windows one, which answer the same modes alike).
#include "platform/child_process.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "runner_test_child.hpp"
#include "platform/files.hpp"
#include "platform/temp_dir.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <csignal>
#endif

namespace {

using namespace platform_test;

#ifdef _WIN32
// Under Wine a large capture costs far more than on Linux.
constexpr std::size_t kLarge = 32 * 1024 * 1024;
// No signals: a tool the runner ends has no status of its own at all.
constexpr std::optional<int> kEndedByTheRunner = std::nullopt;
// Inherited wherever the tests run.
constexpr const char* kInheritedReplaced = "WINDIR";
constexpr const char* kInheritedRemoved = "TEMP";
#else
constexpr std::size_t kLarge = 64 * 1024 * 1024;
constexpr std::optional<int> kEndedByTheRunner = SIGKILL;
constexpr const char* kInheritedReplaced = "HOME";
constexpr const char* kInheritedRemoved = "PATH";
#endif

TEST(RunContract, StandardInputIsAtEndOfFileAtOnce) {
    const Output out = run(child({"stdin"}));
    EXPECT_EQ(out.end.exit_code(), 0);
    EXPECT_EQ(out.stdout_bytes, "stdin 0 bytes\n");
    EXPECT_EQ(out.stderr_bytes, "");
}

TEST(RunContract, CapturesLargeOutputOnBothStreamsExactly) {
    constexpr std::size_t MiB = 1024 * 1024;
    struct Case {
        std::size_t out;
        std::size_t err;
        const char* order;
    };
    const Case cases[] = {
        {kLarge, kLarge, "interleaved"},
        // Past a power of two the buffer grows once more than at it.
        {kLarge + 1, kLarge + 1, "interleaved"},
        // One stream written whole first stalls a runner that reads the other.
        {8 * MiB, 8 * MiB, "out-first"},
        {8 * MiB, 8 * MiB, "err-first"},
        // Exactly a buffer's worth, and one byte past it.
        {1 * MiB, 1 * MiB + 1, "interleaved"},
        {0, 0, "interleaved"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.out) + "/" + std::to_string(c.err) + " " + c.order);
        const Output out = run(child({"emit", std::to_string(c.out), std::to_string(c.err), c.order}));
        EXPECT_EQ(out.end.exit_code(), 0);
        ASSERT_EQ(out.stdout_bytes.size(), c.out);
        ASSERT_EQ(out.stderr_bytes.size(), c.err);
        EXPECT_EQ(first_mismatch(out.stdout_bytes, 1), c.out);
        EXPECT_EQ(first_mismatch(out.stderr_bytes, 2), c.err);
        EXPECT_FALSE(out.over_limit);
        EXPECT_FALSE(out.output_held_open);
    }
}

// Standard output to a file: the file holds what the pipe would have held,
// in place of what it held before; a file that cannot be opened stops the
// run before the tool starts.
TEST(RunContract, StdoutFileTakesStandardOutput) {
    const platform::TempDir dir = platform::TempDir::create("child_process_test-");
    const std::filesystem::path file = dir.path() / "out.txt";
    platform::write_file(file, "what the file held before, longer than the new text");
    platform::Command command = child({"args", "two words", "x"});
    const Output piped = run(command);
    ASSERT_EQ(piped.end.exit_code(), 0) << piped.stderr_bytes;
    EXPECT_EQ(piped.stdout_bytes, std::string("two words\0x\0", 12));

    command.stdout_file = file;
    const Output out = run(command);
    ASSERT_EQ(out.end.exit_code(), 0) << out.stderr_bytes;
    EXPECT_EQ(out.stdout_bytes, "");
    EXPECT_GT(out.pid, 0);
    EXPECT_EQ(platform::read_file(file), piped.stdout_bytes.view());

    command.stdout_file = dir.path() / "missing" / "out.txt";
    try {
        run(command);
        ADD_FAILURE() << "expected the run to fail";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::error_code(kNoSuchDirectory, std::system_category())) << e.what();
        EXPECT_NE(std::string(e.what()).find("out.txt"), std::string::npos) << e.what();
    }
}

// The capture keeps one byte past the limit, which shows that the stream
// passed it.
TEST(RunContract, OutputPastTheLimitEndsTheRunAndKeepsItsFirstBytes) {
    constexpr std::uint64_t KiB = 1024;
    constexpr std::size_t MiB = 1024 * 1024;
    struct Case {
        const char* label;
        std::vector<std::string> args;
        std::uint64_t limit;
        std::optional<platform::StreamId> over;
        std::size_t kept_out;
        std::size_t kept_err;
        // More than the limit and the pipe's buffer together: the tool
        // cannot finish on its own before the runner ends it.
        bool ended_by_the_runner;
    };
    const Case cases[] = {
        {"endless stdout", {"flood", "1"}, 1024 * KiB, platform::StreamId::out, 1024 * KiB + 1, 0, true},
        {"endless stderr", {"flood", "2"}, 64 * KiB + 3, platform::StreamId::err, 0, 64 * KiB + 4, true},
        // Within the first 64 KiB, which are read through a buffer of their own.
        {"endless stdout, a small limit", {"flood", "1"}, 16 * KiB - 1, platform::StreamId::out, 16 * KiB, 0, true},
        {"4 MiB stdout, limit 1000", {"emit", std::to_string(4 * MiB), "0", "out-first"}, 1000,
         platform::StreamId::out, 1001, 0, true},
        {"4 MiB stderr, limit 1000", {"emit", "0", std::to_string(4 * MiB), "out-first"}, 1000,
         platform::StreamId::err, 0, 1001, true},
        {"64 MiB stdout first, a limit past 3 MiB", {"emit", std::to_string(64 * MiB), "10", "out-first"},
         3 * MiB + 7, platform::StreamId::out, 3 * MiB + 8, 0, true},
        // Written whole before the child exits: found in what is left.
        {"one byte past, then exit", {"emit", "5001", "0", "out-first"}, 5000, platform::StreamId::out, 5001, 0, false},
        {"exactly the limit on both", {"emit", "5000", "5000", "interleaved"}, 5000, std::nullopt, 5000, 5000, false},
        {"exactly the limit, one stream first", {"emit", "1000", "1000", "out-first"}, 1000, std::nullopt, 1000, 1000,
         false},
        {"nothing, limit 0", {"emit", "0", "0", "interleaved"}, 0, std::nullopt, 0, 0, false},
        {"one byte, limit 0", {"emit", "0", "1", "interleaved"}, 0, platform::StreamId::err, 0, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        platform::Command command = child(c.args);
        command.output_limit = c.limit;
        command.time_limit = 60s;
        const Output out = run(command);
        EXPECT_FALSE(out.timed_out);
        EXPECT_EQ(out.over_limit, c.over);
        EXPECT_EQ(out.stdout_bytes.size(), c.kept_out);
        EXPECT_EQ(out.stderr_bytes.size(), c.kept_err);
        if (c.ended_by_the_runner) {
            EXPECT_EQ(out.end.code, std::nullopt) << "ended by the runner, so no code of its own";
            EXPECT_EQ(out.end.signal, kEndedByTheRunner) << "the writer is ended, not left blocked";
        }
        if (!c.over) {
            EXPECT_EQ(out.end.exit_code(), 0);
        }
        if (c.args[0] == "flood") {
            const platform::Bytes& kept = c.over == platform::StreamId::out ? out.stdout_bytes : out.stderr_bytes;
            EXPECT_EQ(kept.view().find_first_not_of('y'), std::string_view::npos);
        } else {
            EXPECT_EQ(first_mismatch(out.stdout_bytes, 1), c.kept_out);
            EXPECT_EQ(first_mismatch(out.stderr_bytes, 2), c.kept_err);
        }
    }
}

// What the tool started is the OS file's concern; here, the tool itself.
TEST(RunContract, TimeLimitEndsTheToolAndKeepsItsOutput) {
    struct Case {
        const char* label;
        std::vector<std::string> args;
        std::chrono::milliseconds limit;
    };
    const Case cases[] = {
        {"sleeps", {"sleep", "60000"}, 300ms},
        // Steady output must not keep the limit from running out.
        {"writes steadily", {"trickle"}, 3000ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        platform::Command command = child(c.args);
        command.time_limit = c.limit;
        const auto started = std::chrono::steady_clock::now();
        const Output out = run(command);
        EXPECT_LT(std::chrono::steady_clock::now() - started, c.limit + 30s);
        EXPECT_TRUE(out.timed_out);
        EXPECT_EQ(out.end.code, std::nullopt);
        EXPECT_EQ(out.end.exit_code(), -1);
        EXPECT_EQ(out.end.signal, kEndedByTheRunner);
        if (c.args[0] == "trickle") {
            EXPECT_FALSE(out.stdout_bytes.empty());
            for (const std::string& line : split(out.stdout_bytes, '\n')) EXPECT_EQ(line, "tick");
        }
    }
}

// The OS files add what their OS does with the names' case and what the
// runner adds on its own.
TEST(RunContract, EnvironmentOverridesAndRemovalsChangeOnlyTheirNames) {
    ASSERT_TRUE(inherits(kInheritedReplaced) && inherits(kInheritedRemoved))
        << "the test needs " << kInheritedReplaced << " and " << kInheritedRemoved << " set";
    const std::string replaced = kInheritedReplaced;
    // Non-ASCII, which the Windows block holds as UTF-16.
    const std::string odd = "C:\\Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x98\x80";
    const EnvironmentCase cases[] = {
        {"nothing changed", {}, {}, {}},
        // A name given twice takes its last value, inherited or not.
        {"replaced and added",
         {{replaced, "first"},
          {"GOLDEN_TWICE", "first"},
          {replaced, odd},
          {"USERPROFILE", "C:\\Users\\qiv"},
          {"QIV_HOME", "C:\\qiv home\\.qiv"},
          {"GOLDEN_TWICE", "last"}},
         {},
         {replaced + "=" + odd, "USERPROFILE=C:\\Users\\qiv", "QIV_HOME=C:\\qiv home\\.qiv", "GOLDEN_TWICE=last"}},
        {"removed, and one never set", {}, {kInheritedRemoved, "GOLDEN_NEVER_SET"}, {}},
        {"removed and overridden: the override sets it", {{replaced, "override"}}, {replaced}, {replaced + "=override"}},
    };
    for (const EnvironmentCase& c : cases) expect_environment(c);
}

// Runs on several threads at once: no run holds another's pipes (its own
// ends at the tool's exit, not when another run's child lets go of them),
// and each gets its own tool's output.
TEST(RunContract, RunsAtOnceHoldNoneOfEachOthersPipes) {
    constexpr int kThreads = 8;
    constexpr int kRunsPerThread = 10;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kRunsPerThread; ++i) {
                const bool slow = (t + i) % 2 == 0;
                const Output out = run(slow ? child({"sleep", "300"}) : child({"args", std::to_string(t), "x y"}));
                EXPECT_EQ(out.end.exit_code(), 0);
                EXPECT_FALSE(out.output_held_open) << "thread " << t << " run " << i;
                EXPECT_TRUE(out.left_running.empty());
                if (!slow) {
                    EXPECT_EQ(out.stdout_bytes, std::to_string(t) + std::string("\0x y\0", 5));
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
}

TEST(RunContract, StartFailuresThrowTheOsError) {
    const platform::TempDir dir = platform::TempDir::create("child_process_test-");
    for (const StartFailure& c : start_failures(dir.path())) expect_start_failure(c);
}

}  // namespace
