/*
 * Checks the support code that the live golden cases rest on: reading exit codes and JSON answers,
 * making sandboxes and fixtures, choosing the tool under test, wording failures, and blessing
 * golden files. Many tests are tables walked in a loop, where a scoped trace names the row that
 * failed. The clock, the working directory, the PATH list and the path rules are passed in as
 * arguments, so Windows rules can be checked on POSIX with fixed expected texts. Tests that need
 * real files make their own temporary folder or sandbox, so they need no order among themselves.
 * Texts are compared whole where their wording is fixed, and by their start or a part where the OS
 * or a parser supplies the words.
 */
#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <iterator>
#include <vector>
#include <cstring>
#include <stdexcept>
#include <filesystem>
#include <string>
#include <optional>
#include <cctype>
#include <system_error>
#include <thread>
#include <type_traits>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <platform/directory_lock.hpp>
#include <platform/environment.hpp>
#include <platform/errors.hpp>
#include <platform/files.hpp>
#include <platform/temp_dir.hpp>
#include <platform/text_view.hpp>

#include "bless.hpp"
#include "golden_live.hpp"
#include "mismatch_report.hpp"
#include "self/case_names.hpp"
#include "self/host_os.hpp"
#include "tool_locator.hpp"

#if defined(__linux__)
#include <sys/mount.h>

#include "own_mount_namespace_linux.hpp"
#endif

namespace gl = golden_live;

using namespace std::chrono;

namespace {

// One row of the exit code table. The test branches on error being null, so the 0 that stands as
// value in the error rows is a filler and is not compared.
struct ExitCodeCase {
    const char* text;
    std::int32_t value;     // when error is null
    const char* error;      // the kind's words, or null
};

// Rows without an error compare the parsed number. The others need a runtime_error whose text
// contains the kind's words, so the sentence around those words may change without breaking a row.
TEST(ParseExitCode, ReadsSignedDecimalsAndNamesEachErrorKind) {
    // The rows sit on both edges of a 32-bit signed integer: 2147483647 parses and 2147483648 is
    // too large, -2147483648 parses and -2147483649 is too small. The lowest value is written as
    // -2147483647 - 1 because the literal 2147483648 does not fit an int. In the byte order mark
    // row the string is split before the 1, since a hex escape takes in any hex digit that follows
    // it.
    const ExitCodeCase cases[] = {
        {"0\n", 0, nullptr},
        {" -3 \r\n", -3, nullptr},
        {"+7", 7, nullptr},
        {"2147483647", 2147483647, nullptr},
        {"-2147483648", -2147483647 - 1, nullptr},
        {"\t\u00a012\u3000", 12, nullptr},  // every Unicode blank is trimmed
        {"0007", 7, nullptr},
        {"", 0, "empty"},
        {" \r\n\t ", 0, "empty"},
        {"\u2028", 0, "empty"},
        {"2147483648", 0, "too large"},
        {"99999999999999999999999", 0, "too large"},
        {"-2147483649", 0, "too small"},
        {"1.0", 0, "invalid digit"},
        {"0x1", 0, "invalid digit"},
        {"1 2", 0, "invalid digit"},
        {"12x", 0, "invalid digit"},
        {"-", 0, "invalid digit"},
        {"+", 0, "invalid digit"},
        {"+-1", 0, "invalid digit"},
        {"\xEF\xBB\xBF" "1", 0, "invalid digit"},  // a byte order mark is no blank
        {"\u0661", 0, "invalid digit"},            // only ASCII digits count
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("text: \"") + c.text + "\"");
        if (c.error == nullptr) {
            EXPECT_EQ(gl::parse_exit_code(c.text), c.value);
        } else {
            // Not EXPECT_THROW, because the message has to be inspected too. ADD_FAILURE records
            // that nothing was thrown and lets the loop go on. An exception of a type other than
            // runtime_error would leave the test here and the later rows would not run.
            try {
                gl::parse_exit_code(c.text);
                ADD_FAILURE() << "parsed, expected the '" << c.error << "' error";
            } catch (const std::runtime_error& error) {
                EXPECT_NE(std::string(error.what()).find(c.error), std::string::npos) << error.what();
            }
        }
    }
}

// The path goes into the template twice, alone as YARV and followed by " live" as LIVE.
// Backslashes become slashes, while a quote and a line break are escaped.
TEST(SettingsJson, PutsThePathIntoTheTemplateByteForByte) {
    struct Case {
        const char* path;
        const char* text;
    };
    const Case cases[] = {
        {"/opt/yarv/bin/yarv", R"({"env":{"YARV":"/opt/yarv/bin/yarv","LIVE":"/opt/yarv/bin/yarv live"},"hooks":{}})"},
        {R"(C:\work\target\debug\yarv.exe)",
         R"({"env":{"YARV":"C:/work/target/debug/yarv.exe","LIVE":"C:/work/target/debug/yarv.exe live"},"hooks":{}})"},
        {"", R"({"env":{"YARV":"","LIVE":" live"},"hooks":{}})"},
        {"/tmp/caf\u00e9 dir/yarv", "{\"env\":{\"YARV\":\"/tmp/caf\u00e9 dir/yarv\",\"LIVE\":\"/tmp/caf\u00e9 dir/yarv live\"},\"hooks\":{}}"},
        // Escaped so that the file stays valid JSON.
        {"/tmp/a\"b\n/yarv", R"({"env":{"YARV":"/tmp/a\"b\u000a/yarv","LIVE":"/tmp/a\"b\u000a/yarv live"},"hooks":{}})"},
    };
    // The exact comparison pins the bytes, and parsing the same text then shows that the escapes
    // decode back to the path. A wrong expected text in the table would be caught by this second
    // check.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string text = gl::settings_json_text(c.path);
        EXPECT_EQ(text, c.text);
        const auto parsed = nlohmann::json::parse(text);
        std::string unixy = c.path;
        // The parsed value equals the path with slashes for backslashes, not the path as given:
        // C:\work\target becomes C:/work/target.
        for (auto& ch : unixy) ch = ch == '\\' ? '/' : ch;
        EXPECT_EQ(parsed["env"]["YARV"], unixy);
        EXPECT_EQ(parsed["env"]["LIVE"], unixy + " live");
    }
}

// The sandbox lives in an inner block so that its release can be observed. Its root is copied to a
// variable outside the block, because the object that knows it is gone by the time the folder's
// absence is checked.
TEST(Sandbox, HoldsOnlyTheSettingsFileAndIsRemovedWhenReleased) {
    std::filesystem::path root;
    {
        const gl::Sandbox sandbox = gl::setup_sandbox();
        root = sandbox.root();
        ASSERT_TRUE(root.is_absolute());
        std::vector<std::string> entries;
        // Paths are taken relative to the root and in generic form, so the expected names are
        // written with '/' on Windows too.
        for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
            entries.push_back(std::filesystem::relative(e.path(), root).generic_string());
        }
        // Directory iteration has no defined order, so the names are sorted before they are
        // compared.
        std::sort(entries.begin(), entries.end());
        EXPECT_EQ(entries, (std::vector<std::string>{".claude", ".claude/settings.json"}));
        EXPECT_EQ(platform::read_file(root / ".claude/settings.json"), gl::settings_json_text(gl::tool_path()));
        // The second sandbox is made while the first still exists. Two that live at the same time
        // must not share a folder, or the release of one would take the files of the other.
        const gl::Sandbox other = gl::setup_sandbox();
        EXPECT_NE(other.root(), root);
    }
    EXPECT_FALSE(std::filesystem::exists(root));
}

#if defined(__linux__)
using platform_test::in_own_mount_namespace;

// A mount in the sandbox (here a tmpfs, another device, which every build
// tells apart) is left whole and fails the running case, whether the
// sandbox is released at the end of the case or by an exception leaving it.
TEST(Sandbox, AMountLeftInsideFailsTheCaseAndIsNotEntered) {
    // Whatever happens, the mount goes, then the sandbox that held it.
    struct Unmount {
        // The mount point, empty until the mount has succeeded. It doubles as the flag that tells
        // the destructor whether there is anything to undo and the test whether to skip.
        std::filesystem::path at;
        // The errno of a refused mount, copied at once because later calls may overwrite it. The
        // skip message below prints it.
        int refused = 0;
        // The detach must come before the removal: while the tmpfs is attached its mount point
        // cannot be removed. MNT_DETACH takes the mount out of the tree even if something still
        // uses it. The parent of the mount point is the sandbox root, which the sandbox itself had
        // to leave behind.
        ~Unmount() {
            if (at.empty()) return;
            ::umount2(at.c_str(), MNT_DETACH);
            platform::remove_tree(at.parent_path());
        }
    };
    for (const bool by_exception : {false, true}) {
        SCOPED_TRACE(by_exception ? "released by an exception" : "released at the end");
        std::filesystem::path root;
        // Declared inside the loop and outside the lambda, so it is destroyed after the sandbox,
        // at the end of each round, and also when a fatal assertion or the skip returns from the
        // test early.
        Unmount unmount;
        // The lambda gives the sandbox a scope of its own. It is released either by the normal
        // return or by the unwinding of the exception, and both happen while the failure reporter
        // below is in place.
        const auto make_and_release = [&] {
            const gl::Sandbox sandbox = gl::setup_sandbox();
            root = sandbox.root();
            std::filesystem::create_directories(root / "m");
            // The mount is tried only once the process is in its own mount namespace, as the
            // condition stops at the first part that fails. A refusal by either part ends the
            // round as a skip.
            if (!in_own_mount_namespace() || ::mount("tmpfs", (root / "m").c_str(), "tmpfs", 0, nullptr) != 0) {
                unmount.refused = errno;
                return;
            }
            // Set straight after the mount and before the throw, so that the cleanup knows of the
            // mount on both ways out.
            unmount.at = root / "m";
            // The stream is a temporary, closed at the end of this statement. The bytes are in the
            // file, and no open handle is left, when the sandbox is released.
            std::ofstream(root / "m" / "file") << "keep me";
            if (by_exception) throw std::runtime_error("the case ends");
        };
        testing::TestPartResultArray failures;
        {
            // The release is expected to record a failure, and this reporter collects it in the
            // array so that it does not fail this test. The block around it ends before the checks
            // below; were the reporter still active there, their own failures would be swallowed
            // into the array as well.
            const testing::ScopedFakeTestPartResultReporter reporter(
                testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
            try {
                make_and_release();
            } catch (const std::runtime_error&) {
            }
        }
        // Reached with no mount made, so the cleanup object has nothing to do and the sandbox has
        // already removed itself.
        if (unmount.at.empty()) GTEST_SKIP() << "this process may not mount: " << std::strerror(unmount.refused);
        // Fatal on purpose: asking the array for result 0 when it is empty aborts the program.
        ASSERT_EQ(failures.size(), 1);
        EXPECT_TRUE(failures.GetTestPartResult(0).nonfatally_failed());
        const std::string message = failures.GetTestPartResult(0).message();
        // GoogleTest appends the scoped trace to the message, and that part differs between the
        // two rounds, so it is cut off. With no trace in the text, find gives npos and the whole
        // message is kept.
        EXPECT_EQ(message.substr(0, message.find("\nGoogle Test trace:")),
                  "Failed\nthe tool left a mount at " + (root / "m").string());
        // The file's bytes show that the removal stopped at the mount and did not empty it, while
        // the missing .claude shows that the rest of the folder was still cleared.
        EXPECT_EQ(platform::read_file(root / "m" / "file"), "keep me");
        EXPECT_FALSE(std::filesystem::exists(root / ".claude")) << "the rest of the sandbox is still removed";
    }
}
#endif

// Builds a UTC time from calendar fields: midnight of the day, plus the time of day. The result
// counts whole seconds, so rows that need a fraction add milliseconds or microseconds to it
// themselves.
sys_seconds at(int y, unsigned m, unsigned d, int hh, int mm, int ss) {
    return sys_days{year{y} / month{m} / day{d}} + hours{hh} + minutes{mm} + seconds{ss};
}

// Fractions are cut and not rounded: 23:59:59.999999 on December 31 stays in that second, where
// rounding would move it into the next year. The subtractions cross a year end and the end of
// February: one day before 2024-03-01 is the 29th, one day before 2026-03-01 is the 28th.
TEST(FormatTimestamp, TruncatesPadsAndFollowsTheCalendar) {
    struct Case {
        gl::Instant instant;
        const char* text;
    };
    const Case cases[] = {
        {at(2026, 5, 10, 14, 0, 0) + milliseconds{999}, "2026-05-10T14:00:00Z"},
        {at(2026, 1, 2, 3, 4, 5), "2026-01-02T03:04:05Z"},
        {at(2026, 1, 1, 1, 0, 0) - hours{3}, "2025-12-31T22:00:00Z"},
        {at(2024, 3, 1, 0, 30, 0) - days{1}, "2024-02-29T00:30:00Z"},
        {at(2026, 3, 1, 0, 30, 0) - days{1}, "2026-02-28T00:30:00Z"},
        {at(1970, 1, 1, 0, 0, 0), "1970-01-01T00:00:00Z"},
        {at(2026, 12, 31, 23, 59, 59) + microseconds{999999}, "2026-12-31T23:59:59Z"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(gl::format_timestamp(c.instant), c.text);
    }
}

// The size is checked apart from the text, so a change to both the function and the literal below
// still has to face the byte count.
TEST(Rosters, SingleAgentIsTheFixed93Bytes) {
    const std::string text = gl::single_agent_roster();
    EXPECT_EQ(text.size(), 93u);
    EXPECT_EQ(text,
              "{\"version\":2,\"ids\":[{\"id\":\"doyle\",\"last_active\":\"2026-05-10T14:00:00Z\"}],"
              "\"last_used\":\"doyle\"}");
}

// The instant is passed in, so the three ages count back from the same moment. From
// 2026-05-10T00:00:00 they are five days for deployah (05-05), three hours for doyle (05-09T21:00)
// and one day for todlando (05-09T00:00).
TEST(Rosters, ThreeAgentsComeFromOneReadingOfTheClock) {
    // Midnight makes even the three-hour step cross into the previous date, and the 250
    // milliseconds must vanish from the output.
    const gl::Instant midnight = at(2026, 5, 10, 0, 0, 0) + milliseconds{250};
    const std::string text = gl::three_agent_roster(midnight);
    EXPECT_EQ(text.size(), 203u);
    EXPECT_EQ(text,
              "{\"version\":2,\"ids\":[{\"id\":\"deployah\",\"last_active\":\"2026-05-05T00:00:00Z\"},"
              "{\"id\":\"doyle\",\"last_active\":\"2026-05-09T21:00:00Z\"},"
              "{\"id\":\"todlando\",\"last_active\":\"2026-05-09T00:00:00Z\"}],\"last_used\":\"doyle\"}");
}

// The pid is written as a bare number, 42 and not "42". The id and the pid are the parts that come
// from the arguments here; the start time and the rest of the expected text are fixed.
TEST(SessionRecord, FillsTheTemplateWithAPlainNumber) {
    EXPECT_EQ(gl::session_record("doyle", 42),
              R"({"yarv_id":"doyle","started":"2026-05-10T14:00:00Z","mode":"test","pid":42,)"
              R"("session_id":"sess-1","state":"live","parent_pid":null,"parent_id":null,"agent_id":null,"cwd":null})");
}

TEST(SessionRecord, WritesReadyThenTheRecordWithOurPid) {
    const gl::Sandbox sandbox = gl::setup_sandbox();
    gl::write_agent_session(sandbox.root(), "doyle");
    const auto dir = sandbox.root() / ".qiv/yarvery/doyle";
    // file_size throws for a missing file, so this line checks that ready exists as well as that
    // it is empty.
    EXPECT_EQ(std::filesystem::file_size(dir / "ready"), 0u);
    const std::string text = platform::read_file(dir / "info.json");
    // The record carries the pid of the process that writes it, here the test's own. A tool that
    // looks the agent up by pid therefore finds a process that is running for as long as the case
    // does.
    EXPECT_EQ(text, gl::session_record("doyle", static_cast<long>(platform::current_process_id())));
    EXPECT_TRUE(nlohmann::json::parse(text)["pid"].is_number_unsigned());
}

// A plain file in the place of the .qiv folder makes it impossible to create the agent's folder
// below it. The error must reach the caller, as a case that went on without its session files
// would test something else. The type of the exception is left open.
TEST(SessionRecord, FailsWhenDotQivIsAFile) {
    const gl::Sandbox sandbox = gl::setup_sandbox();
    platform::write_file(sandbox.root() / ".qiv", "x");
    EXPECT_ANY_THROW(gl::write_agent_session(sandbox.root(), "doyle"));
}

TEST(Registry, HoldsTheFourteenCasesInNameOrder) {
    const auto& expected = golden_self::kCaseNames;
    const auto cases = gl::registry();
    // The loop below indexes the expected names by the registry's positions, so a difference in
    // size has to end the test first.
    ASSERT_EQ(cases.size(), expected.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // Made a string_view so that the characters are compared and not the address of the name.
        EXPECT_EQ(std::string_view(cases[i].name), expected[i]) << "at " << i;
        EXPECT_GT(cases[i].line, 0);
        EXPECT_NE(cases[i].body, nullptr);
    }
}

// The overrides are compared as a vector, so their order counts as well as their content. The
// separator in QIV_HOME is the host's, which is why that value differs on Windows. The two
// optional fields must stay unset, which leaves the folder and the time limit to whoever runs the
// command.
TEST(LiveCommand, PointsTheHomeIntoTheSandbox) {
    const auto command = gl::live_command("/tmp/home-x");
    EXPECT_EQ(command.program, gl::tool_path());
    EXPECT_EQ(command.args, std::vector<std::string>{"live"});
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"HOME", "/tmp/home-x"},
        {"USERPROFILE", "/tmp/home-x"},
        {"QIV_HOME", kWindows ? "/tmp/home-x\\.qiv" : "/tmp/home-x/.qiv"}};
    EXPECT_EQ(command.env_overrides, expected);
    EXPECT_FALSE(command.working_dir.has_value());
    EXPECT_FALSE(command.time_limit.has_value());
}

// This OS's rules against real files: a bare name is found where a file of
// that name would start.
TEST(LocateTool, HostRulesFindARunnableFileOnPath) {
    const platform::TempDir dir = platform::TempDir::create("golden_self-");
    const std::filesystem::path bin = dir.path() / "bin";
    const std::filesystem::path other = dir.path() / "other";
    std::filesystem::create_directories(bin);
    std::filesystem::create_directories(other);
    const std::filesystem::path tool = bin / (kWindows ? "yarv.exe" : "yarv");
    std::ofstream(tool) << "x";
    // A file made by a stream has no execute permission on POSIX, and without it the search would
    // pass the file over.
    std::filesystem::permissions(tool, std::filesystem::perms(0755));
    // A directory of the tool's name is no program.
    std::filesystem::create_directories(other / (kWindows ? "yarv.exe" : "yarv"));
    // The folder that holds a directory of the tool's name comes first in the list, so the search
    // has to pass it over to reach the real file.
    const std::string list = gl::text_of_path(other) + (kWindows ? ";" : ":") + gl::text_of_path(bin);
    const std::string found = gl::locate_tool("yarv", dir.path(), list);
    // Compares which file is meant and not how the path is spelled, so an extension in another
    // letter case, as Windows may give it, still matches.
    EXPECT_TRUE(std::filesystem::equivalent(gl::path_of_text(found), tool)) << found;
    // With just the directory of that name on the list nothing qualifies, and the bare name comes
    // back unchanged.
    EXPECT_EQ(gl::locate_tool("yarv", dir.path(), gl::text_of_path(other)), "yarv");
    EXPECT_EQ(gl::host_path_rules(std::nullopt).flavour, kWindows ? gl::PathFlavour::windows : gl::PathFlavour::posix);
}

#ifndef _WIN32
// Covers values that hold a slash, which are joined to the working directory without a look at the
// disk, and bare names, which are searched for in the list. The working directory is an argument,
// so the test does not change the process's own.
TEST(LocateTool, FixesRelativePathsAndBareNamesOnce) {
    const platform::TempDir dir = platform::TempDir::create("golden_self-");
    const std::filesystem::path root = dir.path();
    // c/yarv is created as a directory, which gives the search a candidate of the right name that
    // is not a file.
    for (const char* sub : {"a", "b", "c/yarv", "cwd"}) std::filesystem::create_directories(root / sub);
    // Writes a small script and then sets its mode explicitly, so the result does not depend on
    // the process's umask.
    const auto plant = [&](const char* rel, std::filesystem::perms mode) {
        std::ofstream(root / rel) << "#!/bin/sh\n";
        std::filesystem::permissions(root / rel, mode);
    };
    plant("a/yarv", std::filesystem::perms(0644));  // not executable: skipped
    plant("b/yarv", std::filesystem::perms(0755));
    plant("cwd/yarv", std::filesystem::perms(0755));
    const std::filesystem::path cwd = root / "cwd";
    const std::string a = (root / "a").string();
    const std::string b = (root / "b").string();
    const std::string c = (root / "c").string();
    struct Row {
        const char* label;
        std::string value;
        std::string path_list;
        std::string expected;
    };
    // Folder a holds a yarv that is not executable and c a directory called yarv, so a:c:b ends at
    // b/yarv. In a::b the empty middle entry means the working directory and comes before b, so
    // cwd/yarv wins. Joined paths are not tidied: ../b/yarv stays as cwd/../b/yarv, and the
    // expected values are built the same way.
    const Row rows[] = {
        {"empty stays empty", "", b, ""},
        {"absolute as it is", "/opt/yarv", b, "/opt/yarv"},
        {"absolute, not checked", "/no/such/yarv", b, "/no/such/yarv"},
        {"relative joined to cwd", "bin/yarv", b, (cwd / "bin/yarv").string()},
        {"dot slash", "./yarv", b, (cwd / "./yarv").string()},
        {"parent", "../b/yarv", a, (cwd / "../b/yarv").string()},
        {"bare: first executable file on PATH", "yarv", a + ":" + c + ":" + b, b + "/yarv"},
        {"bare: empty entry is cwd", "yarv", a + "::" + b, (cwd / "yarv").string()},
        {"bare: relative entry joined to cwd", "yarv", "../b", (cwd / "../b/yarv").string()},
        {"bare: relative entries in order, unusable ones passed over", "yarv", "../a:../c:../b",
         (cwd / "../b/yarv").string()},
        {"bare: a relative entry without the tool passed over", "yarv", "../a:" + b, b + "/yarv"},
        {"bytes that are not UTF-8 kept", "bin/\xFF\xFEyarv", b, (cwd / "bin/\xFF\xFEyarv").string()},
        {"bare: not found stays bare", "yarv", a + ":" + c, "yarv"},
        {"bare: empty PATH list is cwd", "yarv", "", (cwd / "yarv").string()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // No rules are passed here, so the files planted above are what the search meets.
        EXPECT_EQ(gl::locate_tool(row.value, cwd, row.path_list), row.expected);
    }
}

#endif

// Windows rules, tested anywhere: the files are a set of names, matched
// ignoring letter case as NTFS does.
TEST(LocateTool, ReadsWindowsPathsAndFindsABareNameThroughPathAndPathext) {
    const std::vector<std::string> files = {
        R"(C:\tools\yarv.EXE)",   R"(C:\Program Files;x\Yarv\yarv.cmd)", R"(D:\bin\yarv)", R"(C:\bat\yarv.com)",
        R"(C:\work\here\rel\yarv.exe)", R"(C:\work\here\yarv.exe)",    R"(C:\bat\yarv.BAT)",
        R"(C:\dotted\yarv.v2.exe)",  R"(C:\dotted\yarv.v2)",
    };
    // The character goes through unsigned char because tolower is undefined for negative values,
    // which bytes above 127 would be where char is signed.
    const auto lower = [](std::string text) {
        std::transform(text.begin(), text.end(), text.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return text;
    };
    gl::PathRules rules;
    rules.flavour = gl::PathFlavour::windows;
    // Stands in for the file system. It holds files and lower by reference, so both must outlive
    // the rules; here they share the scope of the test.
    rules.runnable = [&](const std::string& path) {
        return std::any_of(files.begin(), files.end(), [&](const std::string& f) { return lower(f) == lower(path); });
    };
    const std::string cwd = R"(C:\work\here)";
    struct Row {
        const char* label;
        std::string value;
        std::string path_list;
        std::optional<std::string> pathext;
        std::string expected;
    };
    // A path found through PATHEXT carries the extension's spelling from that list and not the
    // file's: yarv.cmd on disk is reported as yarv.CMD. In C:\bat both .com and .BAT exist; the
    // list .EXE;.BAT;.COM picks yarv.BAT, while an empty list falls back to the default and picks
    // yarv.COM. D:yarv.exe is returned untouched because the given working directory is on C:.
    const Row rows[] = {
        {"empty stays empty", "", R"(C:\tools)", {}, ""},
        {"drive and backslashes as they are", R"(D:\bin\yarv.exe)", "", {}, R"(D:\bin\yarv.exe)"},
        {"drive and slashes as they are", "D:/bin/yarv.exe", "", {}, "D:/bin/yarv.exe"},
        {"lower-case drive", R"(e:\x\yarv.exe)", "", {}, R"(e:\x\yarv.exe)"},
        {"UNC as it is", R"(\\server\share\yarv.exe)", "", {}, R"(\\server\share\yarv.exe)"},
        {"relative with backslash joined to cwd", R"(bin\yarv.exe)", "", {}, R"(C:\work\here\bin\yarv.exe)"},
        {"relative with slash joined to cwd", "bin/yarv.exe", "", {}, R"(C:\work\here\bin/yarv.exe)"},
        {"dot backslash", R"(.\yarv.exe)", "", {}, R"(C:\work\here\.\yarv.exe)"},
        {"rooted on the current drive", R"(\opt\yarv.exe)", "", {}, R"(C:\opt\yarv.exe)"},
        {"drive-relative on the current drive", "c:yarv.exe", "", {}, R"(C:\work\here\yarv.exe)"},
        {"drive-relative on another drive left to the OS", "D:yarv.exe", "", {}, "D:yarv.exe"},
        {"bare: PATHEXT finds yarv.EXE", "yarv", R"(C:\none;C:\tools)", {}, R"(C:\tools\yarv.EXE)"},
        {"bare: ';' separates, ':' does not", "yarv", R"(C:\none;D:\bin;C:\tools)", {}, R"(C:\tools\yarv.EXE)"},
        {"bare: a file without an extension is no program", "yarv", R"(D:\bin)", {}, "yarv"},
        {"bare: quoted entry holding ';'", "yarv", R"("C:\Program Files;x\Yarv";C:\tools)", {},
         R"(C:\Program Files;x\Yarv\yarv.CMD)"},
        {"bare: PATHEXT order wins within a directory", "yarv", R"(C:\bat)", std::string(".EXE;.BAT;.COM"),
         R"(C:\bat\yarv.BAT)"},
        {"bare: PATHEXT narrows the search", "yarv", R"(C:\bat;C:\tools)", std::string(".EXE"),
         R"(C:\tools\yarv.EXE)"},
        {"bare: empty PATHEXT is the default list", "yarv", R"(C:\bat)", std::string(""), R"(C:\bat\yarv.COM)"},
        {"bare: a name with an extension tried as it is first", "yarv.exe", R"(C:\tools)", {},
         R"(C:\tools\yarv.exe)"},
        {"bare: dots in the name, as it is first", "yarv.v2", R"(C:\dotted)", {}, R"(C:\dotted\yarv.v2)"},
        {"bare: empty entries skipped, no implicit cwd", "yarv", ";;", {}, "yarv"},
        {"bare: relative entry joined to cwd", "yarv", "rel", {}, R"(C:\work\here\rel\yarv.EXE)"},
        {"bare: entry with a trailing backslash", "yarv", R"(C:\tools\)", {}, R"(C:\tools\yarv.EXE)"},
        {"bare: not found stays bare", "yarv", R"(C:\none)", {}, "yarv"},
        {"non-ASCII kept as UTF-8", "b\xC3\xA9ta\\yarv.exe", "", {}, "C:\\work\\here\\b\xC3\xA9ta\\yarv.exe"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // The same rules object serves the whole table, so the field has to be set for each row,
        // also to unset it. The last row leaves it unset, and the checks after the loop run with
        // that.
        rules.pathext = row.pathext;
        EXPECT_EQ(gl::locate_tool(row.value, cwd, row.path_list, rules), row.expected);
    }
    // UNC current directory: a rooted path lands on its share.
    EXPECT_EQ(gl::locate_tool(R"(\yarv.exe)", R"(\\srv\share\dir)", "", rules), R"(\\srv\share\yarv.exe)");
    // PATH unset: a bare name is not looked for anywhere.
    const gl::ToolChoice unset = gl::choose_tool(std::string("yarv"), R"(C:\built\yarv.exe)", cwd, std::nullopt, rules);
    // No value at all is a different case from a bare name: the built tool's path is then taken as
    // it is, even though there is no PATH to search.
    EXPECT_EQ(unset.path, "yarv");
    EXPECT_EQ(gl::choose_tool(std::nullopt, R"(C:\built\yarv.exe)", cwd, std::nullopt, rules).path,
              R"(C:\built\yarv.exe)");
}

// POSIX rules do not read backslashes, drive letters or ';'.
TEST(LocateTool, PosixRulesTakeNoWindowsForms) {
    gl::PathRules rules;
    rules.flavour = gl::PathFlavour::posix;
    // Just two paths count as runnable. The list /x;:/bin splits at the colon into "/x;" and
    // "/bin", so a hit on "/x;/yarv" proves that the semicolon was read as part of a folder's
    // name.
    rules.runnable = [](const std::string& path) { return path == "/x;/yarv" || path == "/bin/yarv"; };
    // Without a slash this is a bare name under POSIX rules. It is searched for, not found, and
    // returned unchanged, where a relative path would have been joined to /cwd.
    EXPECT_EQ(gl::locate_tool(R"(C:\tools\yarv.exe)", "/cwd", "/bin", rules), R"(C:\tools\yarv.exe)");
    EXPECT_EQ(gl::locate_tool("yarv", "/cwd", "/x;:/bin", rules), "/x;/yarv");
    // The slash makes this a relative path, since the drive letter has no meaning here, so it is
    // joined to the working directory.
    EXPECT_EQ(gl::locate_tool("C:/yarv", "/cwd", "", rules), "/cwd/C:/yarv");
    // An extension list must have no effect under POSIX rules: the file is still found as plain
    // yarv.
    rules.pathext = ".EXE";
    EXPECT_EQ(gl::locate_tool("yarv", "/cwd", "/nowhere:/bin", rules), "/bin/yarv");
}

// What the choice says of the tool: where it came from, a line when nothing
// is there to run, and a refusal for a path that the settings file of each
// case cannot name.
TEST(ChooseTool, NamesTheToolItsOriginAndWhatStandsInItsWay) {
    const std::string cwd = "/work/here";
    // Builds rules that answer from fixed names instead of the disk. One pair of callbacks serves
    // both flavours, as the POSIX and the Windows paths in them cannot be confused. A path with
    // "missing" anywhere in it counts as absent, and a path not named here counts as an ordinary
    // file.
    const auto rules_of = [](gl::PathFlavour flavour) {
        gl::PathRules rules;
        rules.flavour = flavour;
        rules.runnable = [](const std::string& path) { return path == "/bin/yarv" || path == R"(C:\bin\yarv.EXE)"; };
        rules.kind = [](const std::string& path) {
            if (path == "/work/here/sub/dir" || path == R"(C:\dir)") return gl::PathKind::directory;
            if (path.find("missing") != std::string::npos) return gl::PathKind::nothing;
            return gl::PathKind::other;
        };
        return rules;
    };
    const gl::PathRules posix = rules_of(gl::PathFlavour::posix);
    const gl::PathRules windows = rules_of(gl::PathFlavour::windows);
    // The rules are held by reference, so the two objects above must live as long as the table.
    // Note and refusal are separate results: a note says that nothing can be run, a refusal that
    // the path cannot be written into the settings file.
    struct Row {
        const char* label;
        const gl::PathRules& rules;
        std::optional<std::string> value;
        std::string default_tool;
        std::string path;
        gl::ToolOrigin origin;
        std::string note;     // whole, or empty for none
        std::string refusal;  // whole, or empty for none
    };
    const std::string no_tool_end = "; every case fails to start it";
    const std::string not_utf8 = "the tool path is not valid UTF-8, and each case names the tool in the JSON of its "
                                 "settings file (.claude/settings.json), which cannot hold such bytes: ";
    const std::string backslash = "the tool path holds a backslash, which each case writes as '/' in its settings "
                                  "file (.claude/settings.json), naming another file: ";
    // A bare name that is found gets the origin path_search; one that is not found keeps
    // yarv_binary and earns a note. The refusals quote the resolved path, so a relative value
    // appears joined to /work/here, with its bad bytes shown as \xFF or \xC3. The same backslash
    // that is refused under POSIX rules passes under Windows rules, where it separates folders.
    const Row rows[] = {
        {"unset", posix, std::nullopt, "/built/yarv", "/built/yarv", gl::ToolOrigin::built, "", ""},
        {"relative", posix, std::string("bin/yarv"), "/built/yarv", "/work/here/bin/yarv", gl::ToolOrigin::yarv_binary,
         "", ""},
        {"bare name found on PATH", posix, std::string("yarv"), "/built/yarv", "/bin/yarv", gl::ToolOrigin::path_search,
         "", ""},
        {"empty", posix, std::string(""), "/built/yarv", "", gl::ToolOrigin::yarv_binary,
         "no tool to test: YARV_BINARY is set but empty" + no_tool_end, ""},
        {"bare name found nowhere", posix, std::string("yarvv"), "/built/yarv", "yarvv", gl::ToolOrigin::yarv_binary,
         "no tool to test: no runnable \"yarvv\" on PATH (YARV_BINARY)" + no_tool_end, ""},
        {"missing file", posix, std::string("/opt/missing/yarv"), "/built/yarv", "/opt/missing/yarv",
         gl::ToolOrigin::yarv_binary,
         "no tool to test: nothing is at \"/opt/missing/yarv\" (YARV_BINARY)" + no_tool_end, ""},
        {"directory", posix, std::string("sub/dir"), "/built/yarv", "/work/here/sub/dir", gl::ToolOrigin::yarv_binary,
         "no tool to test: \"/work/here/sub/dir\" is a directory (YARV_BINARY)" + no_tool_end, ""},
        {"the built yarv missing", posix, std::nullopt, "/build/missing/yarv", "/build/missing/yarv",
         gl::ToolOrigin::built,
         "no tool to test: nothing is at \"/build/missing/yarv\" (the yarv built with the suite)" + no_tool_end, ""},
        {"not UTF-8", posix, std::string("/opt/\xFFyarv"), "/built/yarv", "/opt/\xFFyarv", gl::ToolOrigin::yarv_binary,
         "", not_utf8 + "\"/opt/\\xFFyarv\" (YARV_BINARY); give the tool a UTF-8 path (a link will do)"},
        {"not UTF-8, relative", posix, std::string("bin/\xC3("), "/built/yarv", "/work/here/bin/\xC3(",
         gl::ToolOrigin::yarv_binary, "",
         not_utf8 + "\"/work/here/bin/\\xC3(\" (YARV_BINARY); give the tool a UTF-8 path (a link will do)"},
        {"not UTF-8, built", posix, std::nullopt, "/b\xE9/yarv", "/b\xE9/yarv", gl::ToolOrigin::built, "",
         not_utf8 + "\"/b\\xE9/yarv\" (the yarv built with the suite); give the tool a UTF-8 path (a link will do)"},
        {"backslash on POSIX", posix, std::string(R"(/opt/a\b/yarv)"), "/built/yarv", R"(/opt/a\b/yarv)",
         gl::ToolOrigin::yarv_binary, "",
         backslash + R"("/opt/a\b/yarv" (YARV_BINARY); give the tool a path without one (a link will do))"},
        {"backslash on Windows is a separator", windows, std::string(R"(C:\bin\yarv.EXE)"), R"(C:\b\yarv.exe)",
         R"(C:\bin\yarv.EXE)", gl::ToolOrigin::yarv_binary, "", ""},
        {"Windows bare name on PATH", windows, std::string("yarv"), R"(C:\b\yarv.exe)", R"(C:\bin\yarv.EXE)",
         gl::ToolOrigin::path_search, "", ""},
        {"Windows directory", windows, std::string(R"(C:\dir)"), R"(C:\b\yarv.exe)", R"(C:\dir)",
         gl::ToolOrigin::yarv_binary, R"(no tool to test: "C:\dir" is a directory (YARV_BINARY))" + no_tool_end, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // The list and the working directory have to match the flavour of the row's rules, because
        // the separator and the form of an absolute path differ. The leading /nowhere makes the
        // POSIX search go past its first entry.
        const std::optional<std::string> path_list =
            row.rules.flavour == gl::PathFlavour::posix ? std::string("/nowhere:/bin") : std::string(R"(C:\bin)");
        const std::string row_cwd = row.rules.flavour == gl::PathFlavour::posix ? cwd : R"(C:\work)";
        const gl::ToolChoice choice = gl::choose_tool(row.value, row.default_tool, row_cwd, path_list, row.rules);
        EXPECT_EQ(choice.path, row.path);
        EXPECT_EQ(choice.origin, row.origin);
        EXPECT_EQ(choice.note, row.note);
        EXPECT_EQ(choice.refusal, row.refusal);
    }
}

TEST(ChooseTool, TheToolLineNamesThePathAndWhereItCameFrom) {
    gl::PathRules posix;
    posix.flavour = gl::PathFlavour::posix;
    posix.runnable = [](const std::string& path) { return path == "/usr/local/bin/yarv"; };
    // Copies the POSIX rules with their callback and changes only the flavour. The one Windows row
    // gives a full path with a drive, so it does not depend on what the callback accepts.
    gl::PathRules windows = posix;
    windows.flavour = gl::PathFlavour::windows;
    struct Row {
        std::optional<std::string> value;
        const gl::PathRules& rules;
        std::string line;
    };
    // The path is printed without quotes, even with blanks in it. The exceptions are an empty
    // path, shown as "" so that the line does not look cut off, and a line break, shown as \n. A
    // tool found on PATH also shows the value that was searched for.
    const Row rows[] = {
        {std::nullopt, posix, "[   TOOL   ] /built/yarv (the yarv built with the suite)"},
        {std::string("/opt/yarv"), posix, "[   TOOL   ] /opt/yarv (YARV_BINARY)"},
        {std::string("yarv"), posix, "[   TOOL   ] /usr/local/bin/yarv (YARV_BINARY=yarv, found on PATH)"},
        {std::string("bin/y a r v"), posix, "[   TOOL   ] /cwd/bin/y a r v (YARV_BINARY)"},
        // A line break in the path stays on the one line.
        {std::string("/opt/new\nline"), posix, "[   TOOL   ] /opt/new\\nline (YARV_BINARY)"},
        {std::string(""), posix, "[   TOOL   ] \"\" (YARV_BINARY)"},
        {std::string(R"(D:\tools\yarv.exe)"), windows, R"([   TOOL   ] D:\tools\yarv.exe (YARV_BINARY))"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.line);
        const std::string cwd = row.rules.flavour == gl::PathFlavour::posix ? "/cwd" : R"(C:\cwd)";
        const gl::ToolChoice choice =
            gl::choose_tool(row.value, "/built/yarv", cwd, std::string("/usr/local/bin"), row.rules);
        EXPECT_EQ(gl::tool_line(choice), row.line);
    }
}

// The message is built in a fixed order: the case's text, the OS error, the tool's path, then a
// command line to repeat the run by hand.
TEST(RunTool, AStartFailureCarriesTheCaseTextAndTheOsError) {
    platform::Command command;
    command.program = "/nonexistent/yarv";
    try {
        gl::run_tool(command, "pick-spec failed");
        FAIL() << "ran a program that does not exist";
    } catch (const std::runtime_error& error) {
        if (kWindows) {
            // The OS's own words and code, then the same tail.
            const std::string text = error.what();
            // rfind with position 0 can match nowhere but at the start, which makes it a test for
            // a prefix. The other checks of this form in these tests work the same way.
            EXPECT_EQ(text.rfind("pick-spec failed: ", 0), 0u) << text;
            EXPECT_NE(text.find(" (os error "), std::string::npos) << text;
            EXPECT_NE(text.find("; tool path: \"/nonexistent/yarv\"\nrerun: "), std::string::npos) << text;
        } else {
            // On POSIX the whole text is fixed, down to the rerun line, which changes to the
            // current folder and gives the tool an empty standard input.
            EXPECT_EQ(std::string(error.what()),
                      "pick-spec failed: No such file or directory (os error 2); tool path: \"/nonexistent/yarv\"\n"
                      "rerun: cd '" + std::filesystem::current_path().string() + "' && '/nonexistent/yarv' </dev/null");
        }
    }
}

// The runner's own reason for refusing a start stays in the case's report:
// without it the refusal would read as the OS's alone.
TEST(RunTool, TheRunnersReasonForARefusedStartIsKept) {
    platform::Command command;
    command.program = "/nonexistent/yarv";
    // The length is given because a string made from the literal alone would end at the NUL and
    // hold just "a", which is a valid argument.
    command.args.push_back(std::string("a\0b", 3));
    try {
        gl::run_tool(command, "fork");
        FAIL() << "started a command with a NUL byte in an argument";
    } catch (const std::runtime_error& error) {
        const std::string text = error.what();
        EXPECT_EQ(text.rfind("fork: ", 0), 0u) << text;
        EXPECT_NE(text.find(" (os error "), std::string::npos) << text;
        // The runner's own words stand between the OS error and the tool path. Checking the three
        // as one piece fixes their order as well.
        EXPECT_NE(text.find("); cannot start /nonexistent/yarv: argument contains a NUL byte; tool path: "
                            "\"/nonexistent/yarv\"\nrerun: "),
                  std::string::npos)
            << text;
    }
}

// A failed start reads as the OS's error after the case's text; a start
// the runner refuses for a reason of its own (a batch file on Windows)
// keeps that reason, as must any other error of the runner, so that a pipe
// it could not read is not taken for a tool that never started.
TEST(RunTool, AFailedStartReadsAsTheOsErrorAndARefusalKeepsItsReason) {
    const platform::TempDir dir = platform::TempDir::create("golden_self-");
    const std::filesystem::path batch = dir.path() / "yarv.cmd";
    platform::write_file(batch, "@echo off\r\n");
    struct Row {
        const char* label;
        std::string program;
        const char* reason;  // the runner's, kept after the OS error; empty for none
    };
    std::vector<Row> rows = {
        {"missing program", platform::path_text(dir.path() / "missing"), ""},
        {"a directory", platform::path_text(dir.path()), ""},
    };
    // The batch file is a row only on Windows, where the runner refuses to start one.
    if (kWindows) {
        rows.push_back({"batch file", platform::path_text(batch),
                        "batch files are not started directly; run cmd.exe /c instead"});
    }
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        platform::Command command;
        command.program = row.program;
        // The command is first run directly to learn which error code this system gives for it.
        // The expected text is then built from that code, so the table need not know the code for
        // starting a directory or a missing file.
        std::error_code code;
        try {
            platform::run(command);
            FAIL() << "started";
        } catch (const std::system_error& error) {
            code = error.code();
        }
        try {
            gl::run_tool(command, "pick-spec failed");
            FAIL() << "started";
        } catch (const std::runtime_error& error) {
            const std::string text = error.what();
            const std::string os = "pick-spec failed: " + platform::describe_os_error(code);
            const std::string tail = "; tool path: \"";
            // With no reason of the runner's, the tool path must follow the OS error at once,
            // which shows that no further words slipped in. With one, the runner's sentence comes
            // first and must end in exactly that reason.
            if (*row.reason == '\0') {
                EXPECT_EQ(text.rfind(os + tail, 0), 0u) << text;
            } else {
                // The program's path in the runner's words is escaped for the report.
                EXPECT_EQ(text.rfind(os + "; cannot start ", 0), 0u) << text;
                EXPECT_NE(text.find(": " + std::string(row.reason) + tail), std::string::npos) << text;
            }
        }
    }
}

// No wait or pipe read can be made to fail from outside: the runner's words
// for them are given here.
TEST(RunFailureText, AFailedWaitReadsAsTheOsErrorAndAFailedReadKeepsItsWords) {
    // A made-up error is enough, as the function under test only turns an error into text. The
    // number means different things on different systems, so the expected words come from
    // describe_os_error and are not spelled out.
    const std::error_code code(5, std::system_category());  // EIO; ERROR_ACCESS_DENIED on Windows
    const std::string os = platform::describe_os_error(code);
    const struct {
        const char* words;
        std::string expected;
    } rows[] = {
        {"cannot wait for /x/yarv", "pick-spec failed: " + os},
        {"cannot read the stdout of /x/yarv", "pick-spec failed: " + os + "; cannot read the stdout of /x/yarv"},
        {"cannot read the output of /x/yarv", "pick-spec failed: " + os + "; cannot read the output of /x/yarv"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.words);
        // The failed wait shrinks to the OS error alone, while the two failed reads keep the
        // runner's sentence after it. Losing that sentence would make a broken pipe look like a
        // failed start.
        EXPECT_EQ(gl::run_failure_text("pick-spec failed", std::system_error(code, row.words), "/x/yarv"),
                  row.expected);
    }
}

// No pipe read can be made to fail from outside; the runner's refusal of a
// variable name is another error of its own that reaches the case so.
TEST(RunTool, AnErrorOfTheRunnerKeepsItsWords) {
    platform::Command command;
    // Windows looks for the program before it reads the variables.
    command.program = kWindows ? "cmd.exe" : "/nonexistent/yarv";
    // An environment entry ends its name at the first '=', so a name that contains one cannot be
    // passed on and the runner rejects it.
    command.env_overrides = {{"A=B", "1"}};
    try {
        gl::run_tool(command, "pick-spec failed");
        FAIL() << "ran with a variable name holding '='";
    } catch (const std::runtime_error& error) {
        const std::string text = error.what();
        if (kWindows) {
            EXPECT_EQ(text.rfind("pick-spec failed: ", 0), 0u) << text;
            EXPECT_NE(text.find("); invalid "), std::string::npos) << text;
            EXPECT_NE(text.find("environment variable"), std::string::npos) << text;
        } else {
            // The program does not exist either, yet the error is number 22 and not "No such
            // file". That shows the variables are checked before the program is started on POSIX.
            EXPECT_EQ(text.rfind("pick-spec failed: Invalid argument (os error 22); invalid environment variable "
                                 "name or value 'A=B'; tool path: \"/nonexistent/yarv\"\n",
                                 0),
                      0u)
                << text;
        }
    }
}

// Joins the unit the given number of times, to build deeply nested documents and long numbers.
// Zero times gives an empty string.
std::string repeated(std::string_view unit, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += unit;
    return out;
}

TEST(ReadAnswer, TakesExactlyOneValueWithOnlyWhiteSpaceAround) {
    struct Case {
        const char* title;
        std::string text;
        const char* error;  // a part of the reader's error, or null when it parses
    };
    // Texts with a NUL inside are given their length, or they would end there: {"kind":"auto"}
    // takes 15 bytes, so the NUL is at offset 15, and with the four letters of junk the text has
    // 20. The empty object in the middle counts as a level too: 511 objects around {} make 512 and
    // parse, 512 around it make 513 and are refused.
    const Case cases[] = {
        {"object", R"({"kind":"auto"})", nullptr},
        {"newline after", "{\"kind\":\"auto\"}\n", nullptr},
        {"blank lines before", "\n\r\n\t {}", nullptr},
        {"Unicode white space around", "\u3000\u00a0[1]\u2028\u0085", nullptr},
        {"a string", R"("text")", nullptr},
        {"512 levels", repeated("[", 512) + repeated("]", 512), nullptr},
        {"NUL then junk", std::string("{\"kind\":\"auto\"}\0junk", 20), "a NUL byte at offset 15"},
        {"NUL then a second document", std::string("{}\0{}", 5), "a NUL byte at offset 2"},
        {"NUL between white space and value", std::string(" \0{}", 4), "a NUL byte at offset 0"},
        {"NUL after white space", std::string("{} \0", 4), "a NUL byte at offset 3"},
        {"byte order mark", "\xEF\xBB\xBF{}", "byte order mark"},
        {"byte order mark after white space", " \n\xEF\xBB\xBF{}", "byte order mark"},
        {"two documents", "{}\n{}", "parse error"},
        {"log line before", "loading\n{}", "parse error"},
        {"empty", "", "parse error"},
        {"only white space", " \n\u3000", "parse error"},
        {"513 levels", repeated("[", 513) + repeated("]", 513), "nested deeper than 512 levels"},
        {"512 levels of objects", repeated("{\"a\":", 511) + "{}" + repeated("}", 511), nullptr},
        {"513 levels of objects", repeated("{\"a\":", 512) + "{}" + repeated("}", 512), "nested deeper than 512 levels"},
        {"513 levels, the last an object", repeated("[", 512) + "{}" + repeated("]", 512),
         "nested deeper than 512 levels"},
        // Valid JSON that the reader cannot hold as a double.
        {"a number beyond a double", R"({"kind":1e999})", "number overflow parsing '1e999'"},
        {"a negative number beyond a double", "[-1e400]", "number overflow"},
        {"an integer of 400 digits", "[" + repeated("9", 400) + "]", "number overflow"},
        {"100,000 levels", repeated("{\"a\":[", 100000) + repeated("]}", 100000), "nested deeper than 512 levels"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const gl::Answer answer = gl::read_answer(c.text);
        if (c.error == nullptr) {
            EXPECT_EQ(answer.error, "");
            // The expected document is parsed from the trimmed text because the JSON library takes
            // only blank, tab, line feed and carriage return as white space, so the row with
            // Unicode blanks would not parse as it stands.
            EXPECT_EQ(answer.doc, nlohmann::json::parse(platform::trim_unicode_whitespace(c.text)));
        } else {
            EXPECT_NE(answer.error.find(c.error), std::string::npos) << answer.error;
            // An answer with an error holds no document, so a partly read value cannot be taken
            // for the tool's answer.
            EXPECT_TRUE(answer.doc.is_null());
        }
    }
}

TEST(ReadAnswer, BoundsTheReadersErrorText) {
    // The reader quotes the whole unterminated string it last read.
    const std::string text = "{\"kind\":\"" + std::string(4 * 1024 * 1024, 'k') + "\x01";
    const gl::Answer answer = gl::read_answer(text);
    EXPECT_NE(answer.error.find("parse error"), std::string::npos) << answer.error.substr(0, 300);
    EXPECT_NE(answer.error.find(" bytes left out ...]"), std::string::npos) << answer.error.substr(0, 300);
    // The 64 bytes on top leave room for the marker that says how much was left out. The failure
    // texts above print just the first 300 bytes for the same reason: a regression here must not
    // flood the log.
    EXPECT_LE(answer.error.size(), gl::kShownTextLimit + 64);
}

TEST(ReadAnswer, BoundsTheErrorOfAMillionDigitNumber) {
    // A 1 with a million zeros after it is far beyond the largest double, about 1.8e308. The text
    // is valid JSON, so the failure is an overflow and not a syntax error.
    const std::string text = "{\"kind\":1" + std::string(1000000, '0') + "}";
    const gl::Answer answer = gl::read_answer(text);
    EXPECT_NE(answer.error.find("number overflow"), std::string::npos) << answer.error.substr(0, 300);
    EXPECT_NE(answer.error.find(" bytes left out ...]"), std::string::npos) << answer.error.substr(0, 300);
    EXPECT_LE(answer.error.size(), gl::kShownTextLimit + 64);
    EXPECT_TRUE(answer.doc.is_null());
}

// Lookups can be chained without checks in between: "options" is an array here, so asking it for
// "label" gives null and does not throw. A null result therefore does not tell whether the key
// exists; has_member does, and says true for body_addendum, whose value is null.
TEST(Member, ReadsNullForAMissingKeyOrANonObject) {
    const auto doc = nlohmann::json::parse(R"({"kind":"auto","body_addendum":null,"options":[{"label":"x"}]})");
    EXPECT_EQ(gl::member(doc, "kind"), "auto");
    EXPECT_TRUE(gl::member(doc, "id").is_null());
    EXPECT_TRUE(gl::member(gl::member(doc, "options"), "label").is_null());
    EXPECT_TRUE(gl::member(nlohmann::json("kind"), "kind").is_null());
    EXPECT_TRUE(gl::has_member(doc, "body_addendum"));
    EXPECT_FALSE(gl::has_member(doc, "id"));
    // The array holds the key's name as an element, which is not the same as having a member of
    // that name.
    EXPECT_FALSE(gl::has_member(nlohmann::json::array({"body_addendum"}), "body_addendum"));
}

TEST(DescriptionOf, ReportsANonStringWithABoundedRendering) {
    struct Case {
        const char* title;
        nlohmann::json option;
        const char* shown;
    };
    const std::string not_a_string = "missing value: the option's description is not a string (got ";
    // The two large rows would flood a report if printed in full: the array of a million sevens is
    // cut after its first elements, and the 500 nested objects are summed up as a count of
    // members.
    const Case cases[] = {
        {"null", nlohmann::json::parse(R"({"description":null})"), "(got null)"},
        {"number", nlohmann::json::parse(R"({"description":3})"), "(got 3)"},
        {"huge array", nlohmann::json{{"description", std::vector<int>(1000000, 7)}}, "[7,7,7,"},
        {"deep", nlohmann::json::parse(repeated("{\"description\":", 500) + "[]" + repeated("}", 500)),
         "{... 1 member(s)}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        try {
            const std::string text = gl::description_of(c.option);
            ADD_FAILURE() << "read a description: " << text;
        } catch (const std::runtime_error& error) {
            const std::string what = error.what();
            EXPECT_EQ(what.rfind(not_a_string, 0), 0u) << what;
            EXPECT_NE(what.find(c.shown), std::string::npos) << what.substr(0, 300);
            // The bound allows 256 bytes more than the shown value for the fixed sentence around
            // it.
            EXPECT_LE(what.size(), gl::kShownTextLimit + 256);
        }
    }
    EXPECT_EQ(gl::description_of(nlohmann::json::parse(R"({"description":"3 hours ago"})")), "3 hours ago");
}

// An absent member reads as null; the report tells the two apart.
TEST(DescriptionOf, SaysWhenTheDescriptionIsAbsent) {
    // Three ways to have no description: an object without the key, an array that merely contains
    // the word, and null itself. An object whose description is null is a different case and reads
    // "(got null)" in the table above.
    for (const char* text : {R"({"label":"x"})", R"(["description"])", "null"}) {
        SCOPED_TRACE(text);
        try {
            const std::string description = gl::description_of(nlohmann::json::parse(text));
            ADD_FAILURE() << "read a description: " << description;
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()), "missing value: the option's description is absent");
        }
    }
}

TEST(MemberNote, TellsAnAbsentMemberFromOneOfTheWrongType) {
    using Type = nlohmann::json::value_t;
    // An empty note means that the member is there and has the wanted type. Otherwise the text
    // separates three cases: the key is missing from an object, its value has another type, or the
    // document is no object and so can have no members.
    const struct {
        const char* value;
        const char* key;
        Type wanted;
        const char* note;
    } rows[] = {
        {R"({"kind":"auto"})", "kind", Type::string, ""},
        {R"({"options":[]})", "options", Type::array, ""},
        {R"({"id":"doyle"})", "kind", Type::string, R"("kind" is absent from the document)"},
        {R"({"kind":null})", "kind", Type::string, R"("kind" is of the wrong type: null, not a string)"},
        {R"({"options":{"a":1}})", "options", Type::array, R"("options" is of the wrong type: an object, not an array)"},
        {R"({"options":"doyle"})", "options", Type::array, R"("options" is of the wrong type: a string, not an array)"},
        {R"({"kind":7})", "kind", Type::string, R"("kind" is of the wrong type: a number, not a string)"},
        {R"([{"kind":"auto"}])", "kind", Type::string, R"("kind" is absent: the document is an array, not an object)"},
        {R"("auto")", "kind", Type::string, R"("kind" is absent: the document is a string, not an object)"},
        {"null", "kind", Type::string, R"("kind" is absent: the document is null, not an object)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.value);
        EXPECT_EQ(gl::member_note(nlohmann::json::parse(row.value), "the document", row.key, row.wanted), row.note);
    }
    // The second argument is the name used for the place in the sentence, so the same function can
    // speak of an option as well as of the whole document.
    EXPECT_EQ(gl::member_note(nlohmann::json::parse(R"({"description":"x"})"), "option 2", "label", Type::string),
              R"("label" is absent from option 2)");
}

// ---- blessing -----------------------------------------------------------------

TEST(CaseBlessing, WritesWhatItHoldsOnlyForACaseThatPassed) {
    const std::filesystem::path exitcode = "/g/list_empty.exitcode";
    const std::filesystem::path out = "/g/list_empty.stdout";
    // The last field has a default value, so the rows that need no second reason can leave it out.
    struct Case {
        const char* title;
        bool hold;
        const char* withheld_by;  // a signal's reason, or null
        std::string why_not;
        std::size_t written;
        std::string not_blessed;
        const char* then_withheld_by = nullptr;  // a later reason, for the stdout file
    };
    // Withholding a file puts its name in the report even if no bytes were ever held for it, as in
    // the row ended by a signal. One withheld file stops the whole case from being written, and
    // the first reason given is reported ahead of a later one or of the case's own failure. A
    // failed case that held nothing has nothing to report and gives an empty text.
    const Case cases[] = {
        {"passed", true, nullptr, "", 2, ""},
        {"failed", true, nullptr, "the case failed: boom", 0,
         "not blessed: list_empty.exitcode, list_empty.stdout (the case failed: boom)"},
        {"ended by a signal", false, "the tool was killed by signal 9 (SIGKILL)", "", 0,
         "not blessed: list_empty.exitcode (the tool was killed by signal 9 (SIGKILL))"},
        {"a signal's reason comes first", true, "the tool was killed by signal 9 (SIGKILL)", "the case failed: x", 0,
         "not blessed: list_empty.exitcode, list_empty.stdout (the tool was killed by signal 9 (SIGKILL))"},
        {"the first of two reasons stands", false, "the run was ended: timed out after 1 s (GOLDEN_LIVE_TIMEOUT)", "",
         0,
         "not blessed: list_empty.exitcode, list_empty.stdout (the run was ended: timed out after 1 s "
         "(GOLDEN_LIVE_TIMEOUT))",
         "the tool was killed by signal 9 (SIGKILL)"},
        {"failed with nothing to bless", false, nullptr, "the case failed: boom", 0, ""},
        {"a reason that is not UTF-8", true, nullptr, "the case failed: \xFF\xEF\xBF\xBF", 0,
         "not blessed: list_empty.exitcode, list_empty.stdout (the case failed: \\xFF\\xEF\\xBF\\xBF)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        gl::CaseBlessing blessing;
        if (c.hold) {
            blessing.hold(exitcode, "3\n");
            blessing.hold(out, "first");
            blessing.hold(out, "x\n");  // the last hold of a file stands
        }
        if (c.withheld_by != nullptr) blessing.withhold(exitcode, c.withheld_by);
        if (c.then_withheld_by != nullptr) blessing.withhold(out, c.then_withheld_by);
        // Settling uses the object up, which is why it is called on a moved one and why each row
        // makes its own.
        const gl::BlessVerdict verdict = std::move(blessing).settle(c.why_not);
        // Fatal, because the checks below index the list.
        ASSERT_EQ(verdict.to_write.size(), c.written);
        // Files come out in the order in which they were first held. The second hold of the stdout
        // file replaced its bytes and added no entry, so the count is 2 and "first" is gone.
        if (c.written == 2) {
            EXPECT_EQ(verdict.to_write[0].path, exitcode);
            EXPECT_EQ(verdict.to_write[0].bytes, "3\n");
            EXPECT_EQ(verdict.to_write[1].path, out);
            EXPECT_EQ(verdict.to_write[1].bytes, "x\n");
        }
        EXPECT_EQ(verdict.not_blessed, c.not_blessed);
    }
}

// Lists the folder sorted, as iteration order is not defined. Names that begin with a dot are
// included, so a left-over .bless- file shows up in the comparisons below.
std::vector<std::string> names_in(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A case's golden files are written all together or not at all: a rename
// that fails puts back every file renamed before it, and no temporary file
// stays behind either way.
TEST(WriteAllOrNone, WritesEveryFileOrPutsBackWhatItReplaced) {
    const platform::TempDir dir = platform::TempDir::create("bless_test-");
    const std::filesystem::path exitcode = dir.path() / "a.exitcode";
    const std::filesystem::path created = dir.path() / "a.stdout";
    platform::write_file(exitcode, "0\n");

    // One file already exists and the other does not, so a single call covers both replacing and
    // creating.
    EXPECT_EQ(gl::write_all_or_none({{exitcode, "4\n"}, {created, "x\n"}}), "");
    EXPECT_EQ(platform::read_file(exitcode), "4\n");
    EXPECT_EQ(platform::read_file(created), "x\n");
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"a.exitcode", "a.stdout"}));

    // Back to the starting state: one file with its old bytes and one absent, so that the undo has
    // one of each kind to handle.
    platform::write_file(exitcode, "0\n");
    std::filesystem::remove(created);
    const std::filesystem::path blocked = dir.path() / "b.stdout";
    // A file cannot be renamed over a directory, which makes the third write fail reliably. It
    // comes last in the list, so the two files before it are already in place and have to be put
    // back.
    std::filesystem::create_directory(blocked);
    const std::string error = gl::write_all_or_none({{exitcode, "4\n"}, {created, "x\n"}, {blocked, "y\n"}});
    EXPECT_EQ(error.rfind("cannot replace " + blocked.string() + ": ", 0), 0u) << error;
    if (!kWindows) {
        EXPECT_NE(error.find("Is a directory (os error 21)"), std::string::npos) << error;
    }
    EXPECT_EQ(platform::read_file(exitcode), "0\n") << "the replaced file has its old bytes back";
    EXPECT_FALSE(std::filesystem::exists(created)) << "the file that was not there before is gone again";
    EXPECT_TRUE(std::filesystem::is_directory(blocked));
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"a.exitcode", "b.stdout"}));
}

// ---- a blessing that a kill cut short --------------------------------------------

// What a kill leaves in the golden folder, made by hand: each file's bytes
// by name ("" for none), and the journal's text.
struct LeftByAKill {
    const char* title;
    std::vector<std::pair<std::string, std::string>> files;
    // After the recovery: every file by name, and its bytes.
    std::vector<std::pair<std::string, std::string>> after;
    // Starts only, because a line may go on with the path of the temporary folder, which changes
    // from run to run.
    std::vector<std::string> lines;  // each line's start, in order
    std::string error;               // the start of the error, or empty
};

// Builds the text of a whole journal: a heading, the case's name, one line for each file, and
// "end". A file line has three fields split by tabs: the golden file, the temporary with the new
// bytes, and the copy of the old bytes. The last is empty when there was no file before. The
// closing "end" is what a journal cut short lacks.
std::string journal(std::initializer_list<const char*> entries) {
    std::string text = "golden_live bless journal\ncase\ta\n";
    for (const char* entry : entries) text += std::string("file\t") + entry + "\n";
    return text + "end\n";
}

// Every journal gets its case's files back as they were; every .bless- file
// goes; a journal that does not read whole, or that names a path out of
// the folder, touches nothing and stops the run.
TEST(RecoverInterruptedBlessings, RollsEachCaseBackAndRemovesEveryTemporary) {
    const std::string rolled = "an interrupted bless of a was rolled back: a.exitcode, a.stdout hold what they held";
    const std::string removed = "removed the temporary files of an interrupted bless from ";
    // In the second row the kept copies go back over both files, and .bless-t2 remains to be swept
    // up, hence two lines. In the third the kept field of a.stdout is empty, so undoing means
    // deleting it. In the fourth .bless-k1 is already gone, which means a.exitcode was put back
    // earlier; it is left alone and the rest is finished. The last two rows must come out exactly
    // as they went in.
    const LeftByAKill cases[] = {
        {"nothing left", {{"a.exitcode", "0\n"}}, {{"a.exitcode", "0\n"}}, {}, ""},
        {"killed between the renames",
         {{"a.exitcode", "4\n"}, {"a.stdout", ""}, {".bless-k1", "0\n"}, {".bless-k2", "old\n"}, {".bless-t2", "x\n"},
          {".bless-journal-1", journal({"a.exitcode\t.bless-t1\t.bless-k1", "a.stdout\t.bless-t2\t.bless-k2"})}},
         {{"a.exitcode", "0\n"}, {"a.stdout", "old\n"}},
         {rolled, removed},
         ""},
        {"a file that was not there before",
         {{"a.exitcode", "4\n"}, {"a.stdout", "x\n"}, {".bless-k1", "0\n"},
          {".bless-journal-1", journal({"a.exitcode\t.bless-t1\t.bless-k1", "a.stdout\t.bless-t2\t"})}},
         {{"a.exitcode", "0\n"}},
         {rolled},
         ""},
        {"killed midway through an earlier recovery",
         {{"a.exitcode", "0\n"}, {"a.stdout", "x\n"}, {".bless-k2", "old\n"},
          {".bless-journal-1", journal({"a.exitcode\t.bless-t1\t.bless-k1", "a.stdout\t.bless-t2\t.bless-k2"})}},
         {{"a.exitcode", "0\n"}, {"a.stdout", "old\n"}},
         {rolled},
         ""},
        {"temporaries without a journal",
         {{"a.exitcode", "0\n"}, {".bless-t1", "4\n"}, {".bless-k1", "0\n"}},
         {{"a.exitcode", "0\n"}},
         {removed},
         ""},
        {"a journal cut short",
         {{"a.exitcode", "4\n"}, {".bless-k1", "0\n"}, {".bless-journal-1", "golden_live bless journal\ncase\ta\nfile\ta.exi"}},
         {{"a.exitcode", "4\n"}, {".bless-k1", "0\n"}, {".bless-journal-1", "golden_live bless journal\ncase\ta\nfile\ta.exi"}},
         {},
         "cannot read "},
        {"a journal that leads out of the folder",
         {{"a.exitcode", "4\n"}, {".bless-k1", "0\n"}, {".bless-journal-1", journal({"../a.exitcode\t.bless-t1\t.bless-k1"})}},
         {{"a.exitcode", "4\n"}, {".bless-k1", "0\n"}, {".bless-journal-1", journal({"../a.exitcode\t.bless-t1\t.bless-k1"})}},
         {},
         "cannot read "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        // The golden folder is a subfolder, so the test has a place outside it to watch. The
        // a.exitcode written next to it is the file that the journal naming ../a.exitcode points
        // at, and it must keep its bytes.
        const platform::TempDir root = platform::TempDir::create("bless_test-");
        const std::filesystem::path dir = root.path() / "live";
        std::filesystem::create_directory(dir);
        platform::write_file(root.path() / "a.exitcode", "outside\n");
        for (const auto& [name, bytes] : c.files) platform::write_file(dir / name, bytes);

        const gl::BlessRecovery recovery = gl::recover_interrupted_blessings(dir, std::chrono::milliseconds(0));
        std::vector<std::string> names;
        for (const auto& [name, bytes] : c.after) {
            names.push_back(name);
            EXPECT_EQ(platform::read_file(dir / name), bytes) << name;
        }
        std::sort(names.begin(), names.end());
        // The full listing is compared, so a journal or temporary file that should have gone fails
        // the row even though the loop above does not look for it.
        EXPECT_EQ(names_in(dir), names);
        EXPECT_EQ(platform::read_file(root.path() / "a.exitcode"), "outside\n");
        ASSERT_EQ(recovery.lines.size(), c.lines.size()) << testing::PrintToString(recovery.lines);
        for (std::size_t i = 0; i < c.lines.size(); ++i) EXPECT_EQ(recovery.lines[i].rfind(c.lines[i], 0), 0u) << recovery.lines[i];
        EXPECT_EQ(recovery.error.rfind(c.error, 0), 0u) << recovery.error;
        // An empty expected error is a prefix of any text, so the line above would accept an error
        // where none is wanted. This check closes that gap.
        EXPECT_EQ(recovery.error.empty(), c.error.empty()) << recovery.error;
    }
}

// A run that holds the folder is blessing now: its journal is not one a
// kill left, and stays as it is.
TEST(RecoverInterruptedBlessings, LeavesTheFolderOfABlessingInProgressAlone) {
    const platform::TempDir dir = platform::TempDir::create("bless_test-");
    platform::write_file(dir.path() / "a.exitcode", "4\n");
    platform::write_file(dir.path() / ".bless-k1", "0\n");
    const std::string text = journal({"a.exitcode\t.bless-t1\t.bless-k1"});
    platform::write_file(dir.path() / ".bless-journal-1", text);
    // Held until the end of the test, so the recovery meets a locked folder the whole time.
    const auto held = platform::DirectoryLock::acquire(dir.path(), std::chrono::milliseconds(0));
    ASSERT_TRUE(held.has_value());

    // From another thread: on Windows a thread may take its own lock again.
    const gl::BlessRecovery recovery =
        std::async(std::launch::async, [&] {
            return gl::recover_interrupted_blessings(dir.path(), std::chrono::milliseconds(50));
        }).get();
    // A busy folder is not an error: the run may go on, and one line tells the user why nothing
    // was recovered.
    EXPECT_EQ(recovery.error, "");
    ASSERT_EQ(recovery.lines.size(), 1u);
    EXPECT_EQ(recovery.lines[0].rfind("another run of the suite has been blessing in ", 0), 0u) << recovery.lines[0];
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{".bless-journal-1", ".bless-k1", "a.exitcode"}));
    EXPECT_EQ(platform::read_file(dir.path() / "a.exitcode"), "4\n");
    EXPECT_EQ(platform::read_file(dir.path() / ".bless-journal-1"), text);
}

// The running blessing belongs to a thread. A guard object sets it for its scope and puts back the
// previous one when it ends, so guards can be nested but must end in the reverse order.
TEST(CaseBlessing, IsReachedOnlyFromTheThreadOfItsCase) {
    EXPECT_EQ(gl::running_case_blessing(), nullptr);
    gl::CaseBlessing outer;
    gl::CaseBlessing inner;
    {
        const gl::RunningCaseBlessing running(outer);
        EXPECT_EQ(gl::running_case_blessing(), &outer);
        // Starts as a value that is not null, so a null after the join proves that the other
        // thread really looked and found nothing.
        gl::CaseBlessing* seen_elsewhere = &inner;
        std::thread other([&] {
            seen_elsewhere = gl::running_case_blessing();
            const gl::RunningCaseBlessing own(inner);
            // The thread reports through the variable instead of asserting: if it cannot see its
            // own blessing it stores a non-null pointer, and the check after the join fails.
            if (gl::running_case_blessing() != &inner) seen_elsewhere = &outer;
        });
        // The join has to come before the variable is read, since the other thread writes to it
        // without a lock.
        other.join();
        EXPECT_EQ(seen_elsewhere, nullptr) << "another thread saw this case's blessing";
        // The guard that lived in the other thread has come and gone by now and must not have
        // touched this thread's blessing.
        EXPECT_EQ(gl::running_case_blessing(), &outer);
        {
            const gl::RunningCaseBlessing nested(inner);
            EXPECT_EQ(gl::running_case_blessing(), &inner);
        }
        EXPECT_EQ(gl::running_case_blessing(), &outer);
    }
    EXPECT_EQ(gl::running_case_blessing(), nullptr);
}

}  // namespace
