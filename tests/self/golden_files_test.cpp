// Faults in the golden files rather than the tool, planted in the scratch
// root that golden_live_scratch reads. The scratch root is shared with other
// tests: CTest holds the "scratch_root" lock for each of these.

#include <sys/stat.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>
#include <platform/temp_dir.hpp>

#include "fault_tool.hpp"
#include "golden_files.hpp"
#include "mismatch_report.hpp"
#include "suite_runner.hpp"

namespace fs = std::filesystem;
using golden_self::CaseFailure;
using golden_self::SuiteRun;

namespace {

// A missing golden file's report ends with how to make it.
const std::string kCreateHint = "; to create it from what the tool did, run the suite with GOLDEN_LIVE_BLESS=1";
const fs::path kScratchGolden = fs::path(GOLDEN_LIVE_SCRATCH_ROOT) / "tests/golden/live";

// Gives every test a fresh copy of the real golden files and takes it away
// afterwards.
class GoldenFiles : public testing::Test {
protected:
    void SetUp() override {
        fs::remove_all(kScratchGolden);
        fs::create_directories(kScratchGolden);
        fs::copy(GOLDEN_LIVE_GOLDEN_DIR, kScratchGolden, fs::copy_options::recursive);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(kScratchGolden, ignored);
    }

    static std::string path_of(std::string_view file) { return (kScratchGolden / file).string(); }

    static void plant(std::string_view file, std::string_view bytes) {
        golden_self::write_file(kScratchGolden / file, bytes);
    }

    static void remove(std::string_view file) { ASSERT_TRUE(fs::remove(kScratchGolden / file)) << file; }

    SuiteRun run_with(const std::string& tool) const {
        return golden_self::run_suite({.binary = GOLDEN_LIVE_SCRATCH_BIN, .yarv_binary = tool});
    }

    // A yarv that first leaves a file in marks/ named after the call: the
    // subcommand, with "-with-context" when the agent named next has a stored
    // context (the two psyche-download cases differ only in that).
    std::string marking_tool() {
        fs::create_directories(scratch_.path() / "marks");
        return golden_self::write_fault_tool(
                   scratch_.path(),
                   {.real = YARV_BIN,
                    .prelude = "mark=\"$2\"\n"
                               "[ -e \"$HOME/.qiv/psyches/tracked/agents/$3/live_context.md\" ] && "
                               "mark=\"$mark-with-context\"\n"
                               ": > \"$here/marks/$mark\""})
            .string();
    }

    bool marked(std::string_view subcommand) const { return fs::exists(scratch_.path() / "marks" / subcommand); }

    platform::TempDir scratch_ = platform::TempDir::create("golden_self-");
};

TEST_F(GoldenFiles, UntouchedCopyPasses) {
    EXPECT_TRUE(golden_self::suite_outcome_is(run_with(YARV_BIN), {}));
}

struct ExitCodeGolden {
    const char* golden;
    const char* case_name;
    const char* subcommand;
};

constexpr ExitCodeGolden kExitCodeGoldens[] = {
    {"list_empty", "golden_list_empty", "list"},
    {"list_psyches_empty", "golden_list_psyches_empty", "list-psyches"},
    {"pulse_wait_too_short", "golden_pulse_wait_too_short", "pulse-wait"},
    {"psyche_download_none", "golden_psyche_download_none", "psyche-download"},
    {"clear_psyche_none", "golden_clear_psyche_none", "clear-psyche"},
    {"psyche_download_exists", "golden_psyche_download_exists", "psyche-download-with-context"},
};

void PrintTo(const ExitCodeGolden& value, std::ostream* os) { *os << value.golden; }

class MissingExitCode : public GoldenFiles, public testing::WithParamInterface<ExitCodeGolden> {};

// The golden file is read only once the tool has run, and its absence fails
// only the case that reads it.
TEST_P(MissingExitCode, IsReportedAfterTheToolRan) {
    const ExitCodeGolden& golden = GetParam();
    const std::string file = std::string(golden.golden) + ".exitcode";
    remove(file);
    const SuiteRun run = run_with(marking_tool());
    EXPECT_TRUE(golden_self::suite_outcome_is(
        run, {{golden.case_name,
               {"C++ exception with description \"Failed to read " + path_of(file) +
                    ": No such file or directory (os error 2)" + kCreateHint +
                    "\" thrown in the test body.\nGoogle Test trace:",
                // The run's trace, as with any other failure after a run.
                ": the tool exited with ", "\nrerun: cd '", "\nthe sandbox is removed when the case ends"}}}));
    EXPECT_TRUE(marked(golden.subcommand)) << "the tool never ran " << golden.subcommand;
}

INSTANTIATE_TEST_SUITE_P(EachGolden, MissingExitCode, testing::ValuesIn(kExitCodeGoldens),
                         [](const testing::TestParamInfo<ExitCodeGolden>& param_info) {
                             return std::string(param_info.param.golden);
                         });

// A tool runs in the caller's directory and may reach the golden files: one
// that rewrites, creates or removes a golden file of its case while it runs
// fails that case, even where the file then agrees with what it did.
struct GoldenTouch {
    const char* label;
    const char* file;
    bool absent_before;
    const char* case_name;
    const char* subcommand;
    const char* failure_text;
    const char* body;  // the tool's fault; "$golden" is the file's path
};

void PrintTo(const GoldenTouch& value, std::ostream* os) { *os << value.label; }

class ToolTouchesItsGoldenFile : public GoldenFiles, public testing::WithParamInterface<GoldenTouch> {};

TEST_P(ToolTouchesItsGoldenFile, FailsTheCaseNamingTheFile) {
    const GoldenTouch& touch = GetParam();
    if (touch.absent_before) fs::remove(kScratchGolden / touch.file);
    const std::string file = path_of(touch.file);
    const std::string tool =
        golden_self::write_fault_tool(
            scratch_.path(),
            {.real = YARV_BIN,
             .faults = {{touch.subcommand, "golden='" + file + "'\n" + touch.body}}})
            .string();
    EXPECT_TRUE(golden_self::suite_outcome_is(
        run_with(tool), {{touch.case_name,
                          {std::string(touch.failure_text) + ": the tool changed the golden file " + file +
                               " while it ran\" thrown in the test body.\nrerun: "},
                          {"Failed to read", "exit code mismatch"}}}));
}

INSTANTIATE_TEST_SUITE_P(
    EachWay, ToolTouchesItsGoldenFile,
    testing::Values(
        // Each would pass without the watch: what the tool then does meets
        // the file as it left it.
        GoldenTouch{"rewritten_to_agree", "clear_psyche_none.exitcode", false, "golden_clear_psyche_none",
                    "clear-psyche", "failed to run live.sh clear-psyche testid",
                    R"(printf '7' > "$golden" && "$real" "$@"; exit 7)"},
        GoldenTouch{"created", "clear_psyche_none.exitcode", true, "golden_clear_psyche_none", "clear-psyche",
                    "failed to run live.sh clear-psyche testid", R"(printf '0\n' > "$golden" || exit 99)"},
        GoldenTouch{"stdout_rewritten_to_agree", "list_empty.stdout", false, "golden_list_empty", "list",
                    "failed to run live.sh list",
                    R"(printf 'x\n' > "$golden" && "$real" "$@"; rc=$?; printf 'x\n'; exit $rc)"},
        // Without the watch this reads as a missing file: the read comes
        // after the run.
        GoldenTouch{"removed", "list_empty.exitcode", false, "golden_list_empty", "list",
                    "failed to run live.sh list", R"(rm "$golden" || exit 99)"},
        // A file the case never reads is its golden file all the same.
        GoldenTouch{"unread_file_created", "unknown_cmd.stdout", true, "golden_unknown_cmd", "foobar",
                    "failed to run yarv live foobar", R"(: > "$golden" || exit 99)"}),
    [](const testing::TestParamInfo<GoldenTouch>& param_info) { return std::string(param_info.param.label); });

// Bytes, not times, are compared: writing the same bytes again is no change.
TEST_F(GoldenFiles, ARewriteWithTheSameBytesIsNoChange) {
    const std::string file = path_of("clear_psyche_none.exitcode");
    const std::string tool =
        golden_self::write_fault_tool(
            scratch_.path(),
            {.real = YARV_BIN,
             .faults = {{"clear-psyche", "cp '" + file + "' \"$here/copy\" && cp \"$here/copy\" '" + file + "'"}}})
            .string();
    EXPECT_TRUE(golden_self::suite_outcome_is(run_with(tool), {}));
}

// Whatever stands in a golden file's place is read only when it is a
// regular file: a FIFO would wait for a writer for ever, a device might
// never end.
struct NotRegular {
    const char* label;
    const char* file;
    const char* case_name;
    void (*make)(const fs::path&);
    std::string why;
};

void PrintTo(const NotRegular& value, std::ostream* os) { *os << value.label; }

class NotARegularGoldenFile : public GoldenFiles, public testing::WithParamInterface<NotRegular> {};

TEST_P(NotARegularGoldenFile, FailsItsCaseWithoutReadingIt) {
    const NotRegular& c = GetParam();
    const fs::path path = kScratchGolden / c.file;
    fs::remove(path);
    c.make(path);
    const SuiteRun run = run_with(YARV_BIN);
    EXPECT_TRUE(golden_self::suite_outcome_is(
        run, {{c.case_name,
               {"C++ exception with description \"Failed to read " + path.string() + ": " + c.why +
                "\" thrown in the test body."},
               {kCreateHint}}}));
    EXPECT_FALSE(run.process.timed_out);
}

void make_fifo(const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0) << path; }
void make_directory(const fs::path& path) { fs::create_directory(path); }
// Sparse: as large as it says without taking the disk.
void make_too_large(const fs::path& path) {
    golden_self::write_file(path, "");
    fs::resize_file(path, golden_live::kGoldenFileLimit + 1);
}

INSTANTIATE_TEST_SUITE_P(
    EachKind, NotARegularGoldenFile,
    testing::Values(NotRegular{"fifo_exitcode", "list_empty.exitcode", "golden_list_empty", make_fifo,
                               "not a regular file"},
                    NotRegular{"fifo_stdout", "list_empty.stdout", "golden_list_empty", make_fifo,
                               "not a regular file"},
                    NotRegular{"directory_exitcode", "clear_psyche_none.exitcode", "golden_clear_psyche_none",
                               make_directory, "not a regular file"},
                    NotRegular{"directory_stdout", "list_empty.stdout", "golden_list_empty", make_directory,
                               "not a regular file"},
                    NotRegular{"larger_than_the_limit", "list_empty.stdout", "golden_list_empty", make_too_large,
                               "larger than " + std::to_string(golden_live::kGoldenFileLimit) + " bytes"}),
    [](const testing::TestParamInfo<NotRegular>& param_info) { return std::string(param_info.param.label); });

struct BadExitCode {
    const char* label;
    std::string bytes;
    // What follows the path in the report.
    const char* reason;
    // A read error rather than a parse error.
    bool unreadable = false;
};

void PrintTo(const BadExitCode& value, std::ostream* os) { *os << value.label; }

class BadExitCodeFile : public GoldenFiles, public testing::WithParamInterface<BadExitCode> {};

TEST_P(BadExitCodeFile, IsReportedWithTheKindOfError) {
    const BadExitCode& bad = GetParam();
    plant("list_empty.exitcode", bad.bytes);
    const std::string head = bad.unreadable ? "Failed to read " : "golden exit code in ";
    EXPECT_TRUE(golden_self::suite_outcome_is(
        run_with(YARV_BIN),
        {{"golden_list_empty", {"C++ exception with description \"" + head + path_of("list_empty.exitcode") +
                                    bad.reason + "\" thrown in the test body."}}}));
}

constexpr const char* kEmpty = " is not a 32-bit integer: cannot parse integer from empty string";
constexpr const char* kInvalidDigit = " is not a 32-bit integer: invalid digit found in string";

INSTANTIATE_TEST_SUITE_P(
    ListEmpty, BadExitCodeFile,
    testing::Values(BadExitCode{"empty", "", kEmpty},
                    BadExitCode{"blank", " \t\r\n \n", kEmpty},
                    BadExitCode{"decimal_point", "1.0\n", kInvalidDigit},
                    BadExitCode{"hexadecimal", "0x1\n", kInvalidDigit},
                    BadExitCode{"two_numbers", "1 2\n", kInvalidDigit},
                    BadExitCode{"trailing_letter", "12x\n", kInvalidDigit},
                    BadExitCode{"sign_alone", "-\n", kInvalidDigit},
                    BadExitCode{"byte_order_mark", "\xEF\xBB\xBF" "0\n", kInvalidDigit},
                    BadExitCode{"above_int32", "2147483648\n",
                                " is not a 32-bit integer: number too large to fit in target type"},
                    BadExitCode{"below_int32", "-2147483649\n",
                                " is not a 32-bit integer: number too small to fit in target type"},
                    BadExitCode{"invalid_utf8", "\xFF" "0\n", ": stream did not contain valid UTF-8", true}),
    [](const testing::TestParamInfo<BadExitCode>& param_info) { return std::string(param_info.param.label); });

TEST_F(GoldenFiles, ReadsBlanksAndSignAroundTheNumber) {
    for (const char* text : {" 0 \r\n", "+0", "0\n", "\t0\u00A0"}) {
        SCOPED_TRACE(golden_live::escape_bytes(text));
        plant("list_empty.exitcode", text);
        EXPECT_TRUE(golden_self::suite_outcome_is(run_with(YARV_BIN), {}));
    }
}

// -3 is no exit status a POSIX child can have, so only the report shows it
// was read.
TEST_F(GoldenFiles, NegativeExitCodeIsReadAsItStands) {
    plant("list_empty.exitcode", " -3 \r\n");
    EXPECT_TRUE(golden_self::suite_outcome_is(
        run_with(YARV_BIN), {{"golden_list_empty",
                              {"  expected_exit_code(run, \"list_empty\")\n    Which is: -3\n"
                               "exit code mismatch for list_empty"}}}));
}

TEST_F(GoldenFiles, MissingStdoutIsReportedWhenTheExitCodeMatches) {
    remove("list_empty.stdout");
    EXPECT_TRUE(golden_self::suite_outcome_is(
        run_with(YARV_BIN), {{"golden_list_empty",
                              {"C++ exception with description \"Failed to read " + path_of("list_empty.stdout") +
                               ": No such file or directory (os error 2)" + kCreateHint + "\" thrown in the test body."}}}));
}

TEST_F(GoldenFiles, MissingStdoutIsNotReachedAfterAnExitCodeMismatch) {
    remove("list_empty.stdout");
    const std::string tool =
        golden_self::write_fault_tool(scratch_.path(), {.real = YARV_BIN, .faults = {{"list", "\"$real\" \"$@\"; exit 3"}}})
            .string();
    EXPECT_TRUE(golden_self::suite_outcome_is(
        run_with(tool), {{"golden_list_empty",
                          {"Which is: 3\n  expected_exit_code(run, \"list_empty\")\n    Which is: 0\n"
                           "exit code mismatch for list_empty"},
                          {"Failed to read"}}}));
}

}  // namespace
