// The runner tests' way to start their test child and read what it wrote.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "byte_pattern.hpp"
#include "platform/child_process.hpp"
#include "platform/environment.hpp"
#include "platform/errors.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#endif

// What the runner tests share; they take it in with `using namespace`.
namespace platform_test {

namespace fs = std::filesystem;
using platform::Command;
using platform::Output;
using platform::run;
using namespace std::chrono_literals;

inline const std::string kChild = PLATFORM_TEST_CHILD;

inline Command child(std::vector<std::string> args) {
    Command command;
    command.program = kChild;
    command.args = std::move(args);
    return command;
}

inline std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(separator, start);
        if (end == std::string_view::npos) end = text.size();
        parts.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// Index of the first byte that is not the pattern (the size if none).
inline std::size_t first_mismatch(std::string_view got, int stream) {
    for (std::size_t k = 0; k < got.size(); ++k) {
        if (got[k] != pattern_byte(stream, k)) return k;
    }
    return got.size();
}

// The OS's error for a run that cannot start.
#ifdef _WIN32
inline constexpr int kNoSuchProgram = ERROR_FILE_NOT_FOUND;
inline constexpr int kNoSuchDirectory = ERROR_PATH_NOT_FOUND;
inline constexpr int kNoWorkingDirectory = ERROR_DIRECTORY;
#else
inline constexpr int kNoSuchProgram = ENOENT;
inline constexpr int kNoSuchDirectory = ENOENT;
inline constexpr int kNoWorkingDirectory = ENOENT;
#endif

struct StartFailure {
    const char* label;
    Command command;
    int error;
    // A phrase the message must hold besides the program.
    const char* says = "";
};

inline Command program(std::string path) {
    Command command;
    command.program = std::move(path);
    return command;
}

// Runs that cannot start on any OS; `dir` exists and holds no "missing".
inline std::vector<StartFailure> start_failures(const fs::path& dir) {
    Command missing_dir = child({"cwd"});
    missing_dir.working_dir = dir / "missing";
    return {
        {"not on PATH", program("platform-tests-no-such-program"), kNoSuchProgram},
        {"missing file", program(platform::path_text(dir / "missing.exe")), kNoSuchProgram},
        {"missing directory", program(platform::path_text(dir / "missing" / "x.exe")), kNoSuchDirectory},
        {"empty", program(""), kNoSuchProgram},
        {"missing working directory", missing_dir, kNoWorkingDirectory},
    };
}

// The run throws the OS's error, which names the program and reads as a
// sentence with its number.
inline void expect_start_failure(const StartFailure& c) {
    SCOPED_TRACE(c.label);
    try {
        run(c.command);
        ADD_FAILURE() << "no exception";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().category(), std::system_category());
        EXPECT_EQ(e.code().value(), c.error) << e.what();
        EXPECT_NE(std::string_view(e.what()).find(c.command.program), std::string_view::npos) << e.what();
        EXPECT_NE(std::string_view(e.what()).find(c.says), std::string_view::npos) << e.what();
        const std::string described = platform::describe_os_error(e.code());
        EXPECT_TRUE(described.ends_with(" (os error " + std::to_string(c.error) + ")")) << described;
        EXPECT_GT(described.size(), std::string(" (os error 2)").size() + 5) << described;
    }
}

// The OS's rule for environment names: Windows ignores their case.
inline bool same_name(std::string_view a, std::string_view b) {
#ifdef _WIN32
    const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [&](char x, char y) { return upper(x) == upper(y); });
#else
    return a == b;
#endif
}

// The entry the runner adds to a tool's environment on its own, which the
// OS tests count; none on Windows.
#ifdef _WIN32
inline constexpr std::string_view kRunMark;
#else
inline constexpr std::string_view kRunMark = "GOLDEN_LIVE_RUN";
#endif

inline bool inherits(std::string_view name) {
    const auto inherited = platform::environment();
    return std::any_of(inherited.begin(), inherited.end(), [&](const auto& e) { return same_name(e.first, name); });
}

struct EnvironmentCase {
    const char* label;
    std::vector<std::pair<std::string, std::string>> overrides;
    std::vector<std::string> removals;
    // The entries the child must see in place of the inherited ones of the
    // same names and of the removed names.
    std::vector<std::string> set;
};

struct SeenEnvironment {
    // Sorted, so a name given twice shows up as an extra entry.
    std::vector<std::string> entries;
    std::vector<std::string> run_marks;
};

// The child's environment is this process's, less the removed and set
// names, plus the set entries.
inline SeenEnvironment expect_environment(const EnvironmentCase& c) {
    SCOPED_TRACE(c.label);
    const auto replaced = [&](std::string_view name) {
        return std::any_of(c.removals.begin(), c.removals.end(), [&](const auto& r) { return same_name(r, name); }) ||
               std::any_of(c.set.begin(), c.set.end(),
                           [&](const auto& e) { return same_name(e.substr(0, e.find('=')), name); });
    };
    std::vector<std::string> expected = c.set;
    for (const auto& [name, value] : platform::environment()) {
        if (!replaced(name) && (kRunMark.empty() || name != kRunMark)) expected.push_back(name + "=" + value);
    }
    Command command = child({"env"});
    command.env_overrides = c.overrides;
    command.env_removals = c.removals;
    const Output out = run(command);
    EXPECT_EQ(out.end.exit_code(), 0) << out.stderr_bytes;
    SeenEnvironment seen;
    for (std::string& entry : split(out.stdout_bytes, '\0')) {
        const bool mark = !kRunMark.empty() && entry.substr(0, entry.find('=')) == kRunMark;
        (mark ? seen.run_marks : seen.entries).push_back(std::move(entry));
    }
    std::sort(expected.begin(), expected.end());
    std::sort(seen.entries.begin(), seen.entries.end());
    EXPECT_EQ(seen.entries, expected);
    return seen;
}

}  // namespace platform_test
