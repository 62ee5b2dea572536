#include "platform/files.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using platform::WriteMode;

TEST(Files, WriteThenReadGivesTheSameBytes) {
    const platform::TempDir dir = platform::TempDir::create("files_test-");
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
    EXPECT_EQ(platform::read_file(dir.path() / "f"), "first");
}

// errno values; the Windows codes are tested in environment_windows_test.cpp.
#ifndef _WIN32
TEST(Files, FailuresCarryTheOsErrorAndThePath) {
    const platform::TempDir dir = platform::TempDir::create("files_test-");
    struct Case {
        const char* label;
        void (*act)(const fs::path&);
        fs::path path;
        int error;
    };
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
            EXPECT_EQ(std::string(e.what()).rfind(c.path.string(), 0), 0u) << e.what();
        }
    }
}
#endif

}  // namespace
