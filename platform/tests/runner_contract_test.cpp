// What the runner must do on every OS, run against the test child (the
// POSIX one or the Windows one, which answer the same modes alike).
#include "platform/child_process.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "runner_test_child.hpp"
#include "platform/files.hpp"
#include "platform/temp_dir.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#endif

namespace {

using platform::Output;
using platform::run;
using platform_test::child;
using platform_test::first_mismatch;

#ifdef _WIN32
const std::error_code kNoDirectory(ERROR_PATH_NOT_FOUND, std::system_category());
// Under Wine a large capture costs far more than on Linux.
constexpr std::size_t kLarge = 32 * 1024 * 1024;
#else
const std::error_code kNoDirectory(ENOENT, std::system_category());
constexpr std::size_t kLarge = 64 * 1024 * 1024;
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
        EXPECT_EQ(e.code(), kNoDirectory) << e.what();
        EXPECT_NE(std::string(e.what()).find("out.txt"), std::string::npos) << e.what();
    }
}

}  // namespace
