// Environment, paths, files and OS errors on Windows: UTF-16 in, UTF-8 out,
// bytes kept exactly.
#include "platform/environment.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/errors.hpp"
#include "platform/files.hpp"
#include "platform/temp_dir.hpp"
#include "platform/text_view.hpp"

namespace {

namespace fs = std::filesystem;

// Sets a variable of this test's own for one scope. Only this test process
// reads it, and GoogleTest runs one test at a time.
class ScopedVariable {
public:
    // Keeps the pointer, not a copy of the name, so the name must outlive the object; the string
    // literals passed in this test file do.
    ScopedVariable(const wchar_t* name, const wchar_t* value) : name_(name) {
        EXPECT_TRUE(::SetEnvironmentVariableW(name, value));
    }
    // A copy's destructor would remove the variable while the other object still counts on it.
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;
    // A null value removes the variable instead of emptying it. Nothing restores an earlier value,
    // so the name must be one that nothing else in the process relies on.
    ~ScopedVariable() { ::SetEnvironmentVariableW(name_, nullptr); }

private:
    const wchar_t* name_;
};

// Unset must give nullopt and empty must give "". GetEnvironmentVariableW returns 0 in both cases,
// so the length alone can't tell them apart.
TEST(EnvironmentWindows, EnvVarTellsUnsetFromEmptyAndGivesUtf8) {
    EXPECT_EQ(platform::env_var("GOLDEN_LIVE_TEST_NEVER_SET"), std::nullopt);
    {
        const ScopedVariable empty(L"GOLDEN_LIVE_TEST_EMPTY", L"");
        EXPECT_EQ(platform::env_var("GOLDEN_LIVE_TEST_EMPTY"), std::optional<std::string>(""));
    }
    {
        const ScopedVariable text(L"GOLDEN_LIVE_TEST_TEXT", L"C:\\Users\\Gr\u00FC\u00DFe \u65E5\u672C \U0001F600");
        // The expected literal is split before "e" because e is a hex digit: unsplit, the escape
        // would read as \x9Fe and not fit in a char.
        EXPECT_EQ(platform::env_var("GOLDEN_LIVE_TEST_TEXT"),
                  std::optional<std::string>("C:\\Users\\Gr\xC3\xBC\xC3\x9F" "e \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80"));
        // Windows names ignore case.
        EXPECT_EQ(platform::env_var("golden_live_test_text"), platform::env_var("GOLDEN_LIVE_TEST_TEXT"));
    }
    {
        // Longer than any first guess at the size, within the 32767 limit.
        const std::wstring long_value(30000, L'x');
        const ScopedVariable text(L"GOLDEN_LIVE_TEST_LONG", long_value.c_str());
        const auto got = platform::env_var("GOLDEN_LIVE_TEST_LONG");
        // Stops the test here if the value is missing, since the next lines dereference it. All
        // characters are ASCII, so 30000 UTF-16 units must become 30000 bytes.
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(got->size(), 30000u);
        // Compared inside EXPECT_TRUE so that a mismatch doesn't print two 30000-character
        // strings.
        EXPECT_TRUE(*got == std::string(30000, 'x'));
    }
}

TEST(EnvironmentWindows, ALoneSurrogateComesOutAsInvalidUtf8) {
    // Not Unicode text, so the suite must fall back from such a value; the
    // bytes say so without losing what was there.
    const wchar_t value[] = {L'a', static_cast<wchar_t>(0xD800), L'b', 0};
    // 0xD800 is a high surrogate and needs a low one after it; here "b" follows, so it stays
    // unpaired.
    const ScopedVariable lone(L"GOLDEN_LIVE_TEST_LONE", value);
    const auto text = platform::env_var("GOLDEN_LIVE_TEST_LONE");
    ASSERT_TRUE(text.has_value());
    // The surrogate is encoded like any other three-byte code point: 0xD800 splits into the bits
    // 1101, 100000 and 000000, which give ED, A0 and 80. Strict UTF-8 forbids that sequence, hence
    // the failed validity check below.
    EXPECT_EQ(*text, "a\xED\xA0\x80" "b");
    EXPECT_FALSE(platform::is_valid_utf8(*text));
}

TEST(EnvironmentWindows, EnvironmentListsEveryVariableOnce) {
    // The value itself holds an equals sign, so the entry reads NAME=ü=1 and has to be split at
    // the sign after the name, not at the last one.
    const ScopedVariable text(L"GOLDEN_LIVE_TEST_LISTED", L"\u00FC=1");
    const auto all = platform::environment();
    const auto found = std::count_if(all.begin(), all.end(), [](const auto& e) {
        return e.first == "GOLDEN_LIVE_TEST_LISTED" && e.second == "\xC3\xBC=1";
    });
    EXPECT_EQ(found, 1);
    for (const auto& [name, value] : all) {
        // Windows keeps hidden entries such as "=C:=C:\dir" for the current directory of each
        // drive. Splitting those at their first equals sign would give an empty name.
        EXPECT_FALSE(name.empty());
        // Looks each listed name up again, so the list and the single lookup must agree. The
        // placeholder turns a name that env_var can't find into a readable mismatch.
        EXPECT_EQ(platform::env_var(name).value_or("<unset>"), value) << name;
    }
}

TEST(EnvironmentWindows, CurrentProcessIdIsTheOsOne) {
    EXPECT_EQ(platform::current_process_id(), static_cast<std::int64_t>(::GetCurrentProcessId()));
}

TEST(EnvironmentWindows, PathTextIsUtf8) {
    EXPECT_EQ(platform::path_text(fs::path(L"C:\\Users\\Gr\u00FC\u00DFe\\\U0001F600")),
              "C:\\Users\\Gr\xC3\xBC\xC3\x9F" "e\\\xF0\x9F\x98\x80");
    // Here the lone unit is a low surrogate: 0xDC00 becomes ED B0 80, by the same three-byte
    // scheme as in the environment test above.
    const wchar_t lone[] = {L'C', L':', L'\\', static_cast<wchar_t>(0xDC00), 0};
    EXPECT_EQ(platform::path_text(fs::path(lone)), "C:\\\xED\xB0\x80");
}

// Every program of the project asks for the UTF-8 code page in its
// manifest, this one too: argv, getenv and narrow file names are UTF-8.
TEST(EnvironmentWindows, NarrowTextIsUtf8ThroughTheManifest) {
    EXPECT_EQ(platform::narrow_code_page(), std::optional<unsigned>(CP_UTF8));
    EXPECT_EQ(::GetACP(), static_cast<UINT>(CP_UTF8));
    // Then the C runtime's argv, as GoogleTest kept it, and the UTF-16
    // command line agree.
    const std::vector<std::string> argv = testing::internal::GetArgvs();
    // An empty list would make begin() + 1 below invalid, so the test stops first.
    ASSERT_FALSE(argv.empty());
    // The first element is the program itself, which given_arguments() leaves out. GoogleTest
    // stores its copy before it strips its own flags, so flags are compared too.
    EXPECT_EQ(platform::given_arguments(), std::vector<std::string>(argv.begin() + 1, argv.end()));
}

TEST(ErrorsWindows, DescribeGivesTheSystemTextAndTheCode) {
    for (const DWORD code : {DWORD{ERROR_FILE_NOT_FOUND}, DWORD{ERROR_ACCESS_DENIED}, DWORD{ERROR_BAD_EXE_FORMAT}}) {
        SCOPED_TRACE(code);
        const std::string text = platform::describe_os_error({static_cast<int>(code), std::system_category()});
        // For ERROR_FILE_NOT_FOUND, which is 2, the text must end in " (os error 2)"; what stands
        // before that is the system's message.
        const std::string suffix = " (os error " + std::to_string(code) + ")";
        ASSERT_TRUE(text.ends_with(suffix)) << text;
        const std::string message = text.substr(0, text.size() - suffix.size());
        EXPECT_FALSE(message.empty());
        // System messages normally end in a line break, which would otherwise land in the middle
        // of the text, before the code.
        EXPECT_FALSE(message.ends_with("\n") || message.ends_with("\r") || message.ends_with(" ")) << text;
        EXPECT_TRUE(platform::is_valid_utf8(message));
    }
    // A code without a system message: 0x2ABCDEF1 is 717020913 in decimal, and the number appears
    // both in the substitute text and in the suffix.
    EXPECT_EQ(platform::describe_os_error({0x2ABCDEF1, std::system_category()}),
              "Unknown error 717020913 (os error 717020913)");
}

TEST(ErrorsWindows, LastOsErrorIsGetLastError) {
    ::SetLastError(ERROR_SHARING_VIOLATION);
    // The last error belongs to the thread and later API calls may overwrite it, so it is read
    // directly after being set.
    EXPECT_EQ(platform::last_os_error(), std::error_code(ERROR_SHARING_VIOLATION, std::system_category()));
}

TEST(FilesWindows, BytesRoundTripExactlyUnderAnyName) {
    const platform::TempDir dir = platform::TempDir::create("environment_test-");
    const fs::path path = dir.path() / fs::path(L"d\u00EDr \U0001F600.bin");
    std::string bytes = "line\r\nlf only\n\0nul\x1A" "ctrl-z\xFF";
    // Over three megabytes of bare line feeds: a text-mode write would turn each into two bytes
    // and change the size.
    bytes += std::string(3 * 1024 * 1024 + 17, '\n');
    platform::write_file(path, bytes);
    EXPECT_EQ(platform::read_file(path), bytes);
    platform::write_file(path, "short");
    EXPECT_EQ(platform::read_file(path), "short");
    platform::write_file(path, "");
    EXPECT_EQ(platform::read_file(path), "");
}

TEST(FilesWindows, FailuresCarryTheWindowsErrorAndThePath) {
    const platform::TempDir dir = platform::TempDir::create("environment_test-");
    const fs::path existing = dir.path() / "there.txt";
    platform::write_file(existing, "x", platform::WriteMode::create_new);
    struct Case {
        const char* label;
        std::function<void()> action;
        fs::path path;
        DWORD error;
    };
    // The path is stored beside the action because the message must begin with it. A missing file
    // and a missing folder are distinct Windows errors, so both have a row.
    const Case cases[] = {
        {"read a missing file", [&] { platform::read_file(dir.path() / "missing.txt"); }, dir.path() / "missing.txt",
         ERROR_FILE_NOT_FOUND},
        {"create_new over a file", [&] { platform::write_file(existing, "y", platform::WriteMode::create_new); },
         existing, ERROR_FILE_EXISTS},
        {"write into a missing folder", [&] { platform::write_file(dir.path() / "no" / "f.txt", "y"); },
         dir.path() / "no" / "f.txt", ERROR_PATH_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        try {
            c.action();
            // Reached only if the action returned normally; the failure is recorded and the
            // remaining rows still run.
            ADD_FAILURE() << "no exception";
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code(), std::error_code(static_cast<int>(c.error), std::system_category())) << e.what();
            EXPECT_TRUE(std::string_view(e.what()).starts_with(platform::path_text(c.path))) << e.what();
        }
    }
    // The refused create_new must not have truncated or replaced the file: it still holds "x", not
    // "y".
    EXPECT_EQ(platform::read_file(existing), "x");
}

}  // namespace
