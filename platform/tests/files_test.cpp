/*
 * Checks whole-file writing and reading against real files in a temporary directory that each test
 * creates for itself. Contents must come back byte for byte, create_new must refuse an existing
 * file, and read_regular_file must refuse anything that is too large or not a regular file.
 * Refusals arrive as FileRefused with a bare reason, while failures of the OS arrive as
 * system_error with its code. Special files and errno values differ by platform, so those cases
 * are chosen by the preprocessor.
 */
#include "platform/files.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "platform/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using platform::WriteMode;

TEST(Files, WriteThenReadGivesTheSameBytes) {
    const platform::TempDir dir = platform::TempDir::create("files_test-");
    // The length is given because the text holds a NUL, which would otherwise end it after "a".
    // The six bytes are a, NUL, b, CR, LF and FF.
    std::string bytes("a\0b\r\n\xFF", 6);
    bytes += std::string(200000, 'x');  // more than one read's worth
    platform::write_file(dir.path() / "f", bytes);
    EXPECT_EQ(platform::read_file(dir.path() / "f"), bytes);
    // Truncated, not overwritten in place.
    platform::write_file(dir.path() / "f", "short");
    EXPECT_EQ(platform::read_file(dir.path() / "f"), "short");
    platform::write_file(dir.path() / "empty", "");
    EXPECT_EQ(platform::read_file(dir.path() / "empty"), "");
}

TEST(Files, CreateNewRefusesAnExistingFileAndLeavesIt) {
    const platform::TempDir dir = platform::TempDir::create("files_test-");
    platform::write_file(dir.path() / "f", "first", WriteMode::create_new);
    try {
        platform::write_file(dir.path() / "f", "second", WriteMode::create_new);
        ADD_FAILURE() << "no exception";
    } catch (const std::system_error& e) {
#ifdef _WIN32
        constexpr int kFileExists = 80;  // ERROR_FILE_EXISTS
#else
        constexpr int kFileExists = EEXIST;
#endif
        EXPECT_EQ(e.code(), std::error_code(kFileExists, std::system_category()));
    }
    // The refusal has to come before any truncation, so the first content is still there.
    EXPECT_EQ(platform::read_file(dir.path() / "f"), "first");
}

// The bound holds for the size the file has when opened and for what it
// grows to while it is read; a FIFO with no writer is refused, not waited on.
TEST(Files, ReadRegularFileReadsOnlyARegularFileWithinTheLimit) {
    const platform::TempDir dir = platform::TempDir::create("files_test-");
    platform::write_file(dir.path() / "four", "abcd");
    platform::write_file(dir.path() / "empty", "");
    // The limit is inclusive: four bytes pass with a limit of 4 and are refused with 3 below. An
    // empty file passes even with a limit of 0.
    EXPECT_EQ(platform::read_regular_file(dir.path() / "four", 4), "abcd");
    EXPECT_EQ(platform::read_regular_file(dir.path() / "empty", 0), "");
    std::string big(200000, 'x');  // more than one read's worth
    platform::write_file(dir.path() / "big", big);
    EXPECT_EQ(platform::read_regular_file(dir.path() / "big", big.size()), big);

    struct Refused {
        const char* label;
        fs::path path;
        std::uint64_t limit;
        const char* why;
    };
    // A vector, not an array, because the rows that exist on one platform only are appended
    // afterwards.
    std::vector<Refused> refused = {
        {"one byte over", dir.path() / "four", 3, "larger than 3 bytes"},
        {"far over", dir.path() / "big", 65536, "larger than 65536 bytes"},
        {"a directory", dir.path(), 1000, "not a regular file"},
    };
#ifndef _WIN32
    // Opening a FIFO for reading normally blocks until a writer appears, so a reader that didn't
    // guard against this would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0644), 0);
    refused.push_back({"a FIFO without a writer", dir.path() / "fifo", 1000, "not a regular file"});
    refused.push_back({"a device", "/dev/zero", 1000, "not a regular file"});
#ifdef __linux__
    // Its size reads as 0, so only the count while reading can stop it.
    refused.push_back({"longer than its size says", "/proc/self/maps", 10, "larger than 10 bytes"});
#endif
#else
    refused.push_back({"a device", "NUL", 1000, "not a regular file"});
#endif
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.label);
        try {
            const std::string bytes = platform::read_regular_file(r.path, r.limit);
            ADD_FAILURE() << "read " << bytes.size() << " bytes";
        } catch (const platform::FileRefused& e) {
            // The whole message is compared: it is the reason alone, without the path.
            EXPECT_EQ(std::string(e.what()), r.why);
        }
    }
    // A missing file is an OS failure, not a refusal by the size or type rules.
    EXPECT_THROW(platform::read_regular_file(dir.path() / "missing", 1000), std::system_error);
}

// errno values; the Windows codes are tested in environment_windows_test.cpp.
#ifndef _WIN32
TEST(Files, FailuresCarryTheOsErrorAndThePath) {
    const platform::TempDir dir = platform::TempDir::create("files_test-");
    struct Case {
        const char* label;
        // A plain function pointer, so the lambdas below can't capture anything and get the path
        // as their argument.
        void (*act)(const fs::path&);
        fs::path path;
        int error;
    };
    // On Linux a directory can be opened for reading and only read() fails, with EISDIR, so errors
    // after a successful open must be reported with the path as well.
    const Case cases[] = {
        {"read a missing file", [](const fs::path& p) { platform::read_file(p); }, dir.path() / "missing", ENOENT},
        {"read a directory", [](const fs::path& p) { platform::read_file(p); }, dir.path(), EISDIR},
        {"write in a missing directory", [](const fs::path& p) { platform::write_file(p, "x"); },
         dir.path() / "no" / "f", ENOENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        try {
            c.act(c.path);
            ADD_FAILURE() << "no exception";
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code(), std::error_code(c.error, std::system_category()));
            // Only the start is compared, because system_error adds the OS message after the path.
            EXPECT_EQ(std::string(e.what()).rfind(c.path.string(), 0), 0u) << e.what();
        }
    }
}
#endif

}  // namespace
