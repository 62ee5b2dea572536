// The golden suite's opt-in modes (GOLDEN_LIVE_BLESS, GOLDEN_LIVE_KEEP,
// GOLDEN_LIVE_TIMEOUT) and its mismatch report, seen from outside: the suite
// built against the scratch root runs as a child against small faulty tools.
// Every test here rewrites the scratch root's golden folder, so they hold
// the scratch_root lock (modes.cmake).

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <platform/child_process.hpp>
#include <platform/temp_dir.hpp>

#include "fault_tool.hpp"
#include "sleeping_run.hpp"
#include "suite_runner.hpp"

#include "own_mount_namespace_linux.hpp"

#if !defined(GOLDEN_LIVE_SCRATCH_BIN) || !defined(GOLDEN_LIVE_SCRATCH_ROOT) || !defined(YARV_BIN) || \
    !defined(GOLDEN_LIVE_GOLDEN_DIR)
#error "build with GOLDEN_LIVE_SELF_TEST_DEFINITIONS"
#endif

namespace fs = std::filesystem;
using golden_self::CaseFailure;
using golden_self::read_file;
using golden_self::suite_outcome_is;
using golden_self::SuiteRun;
using golden_self::write_file;

namespace {

// ---- files -------------------------------------------------------------------

// Every entry of a folder, hidden ones too, by name: a stray temp file or a
// changed byte anywhere makes two snapshots differ.
using Snapshot = std::map<std::string, std::string>;

Snapshot snapshot(const fs::path& dir) {
    Snapshot files;
    for (const auto& entry : fs::directory_iterator(dir)) {
        files[entry.path().filename().string()] =
            entry.is_regular_file() ? read_file(entry.path()) : std::string("<not a regular file>");
    }
    return files;
}

std::vector<fs::path> entries_of(const fs::path& dir) {
    std::vector<fs::path> entries;
    for (const auto& entry : fs::directory_iterator(dir)) entries.push_back(entry.path());
    return entries;
}

// <scratch root>/tests/golden/live as a fresh copy of the real golden files
// for one test, removed after it.
class ScratchGolden {
public:
    ScratchGolden() {
        fs::remove_all(dir());
        fs::create_directories(dir().parent_path());
        fs::copy(GOLDEN_LIVE_GOLDEN_DIR, dir(), fs::copy_options::recursive);
    }
    ScratchGolden(const ScratchGolden&) = delete;
    ScratchGolden& operator=(const ScratchGolden&) = delete;
    ~ScratchGolden() {
        std::error_code ignored;
        fs::remove_all(dir(), ignored);
    }

    static fs::path dir() { return fs::path(GOLDEN_LIVE_SCRATCH_ROOT) / "tests/golden/live"; }
    static fs::path file(std::string_view name) { return dir() / name; }
};

// ---- faulty tools --------------------------------------------------------------

// What one `yarv live <subcommand>` does instead of the real tool.
using Fault = golden_self::ShellFault;

// The real yarv, except for the faults.
class FaultyTool {
public:
    explicit FaultyTool(const std::vector<Fault>& faults)
        : dir_(platform::TempDir::create("modes_tool-")),
          path_(golden_self::write_fault_tool(dir_.path(), {.real = YARV_BIN, .faults = faults})) {}

    const fs::path& path() const { return path_; }
    fs::path note(std::string_view name) const { return dir_.path() / name; }

private:
    platform::TempDir dir_;
    fs::path path_;
};

// Faults that several tests share.
const std::string kPrintX = R"(    "$real" "$@"; rc=$?; printf 'x\n'; exit $rc)";
const std::string kExit3 = R"(    "$real" "$@"; exit 3)";

// ---- running the suite ---------------------------------------------------------

// Each mode variable: its value, or nullopt to leave it unset.
struct Modes {
    std::optional<std::string> bless;
    std::optional<std::string> keep;
    std::optional<std::string> timeout;
};

Modes with_bless(std::optional<std::string> value) {
    Modes modes;
    modes.bless = std::move(value);
    return modes;
}
Modes with_keep(std::optional<std::string> value) {
    Modes modes;
    modes.keep = std::move(value);
    return modes;
}
Modes with_timeout(std::optional<std::string> value) {
    Modes modes;
    modes.timeout = std::move(value);
    return modes;
}

// golden_live_scratch with the given tool and modes; a mode variable not
// given is removed from its environment, whatever ours holds.
SuiteRun run_suite(const fs::path& tool, const Modes& modes,
                   std::vector<std::pair<std::string, std::string>> env = {}) {
    golden_self::SuiteRequest request;
    request.binary = GOLDEN_LIVE_SCRATCH_BIN;
    request.yarv_binary = tool.string();
    request.env = std::move(env);
    if (modes.bless) request.env.emplace_back("GOLDEN_LIVE_BLESS", *modes.bless);
    if (modes.keep) request.env.emplace_back("GOLDEN_LIVE_KEEP", *modes.keep);
    if (modes.timeout) request.env.emplace_back("GOLDEN_LIVE_TIMEOUT", *modes.timeout);
    return golden_self::run_suite(request);
}

// The whole lines of the suite's stdout that start with the prefix, with
// the prefix cut off.
std::vector<std::string> lines_after(std::string_view text, std::string_view prefix) {
    std::vector<std::string> found;
    std::istringstream lines{std::string(text)};
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(prefix, 0) == 0) found.push_back(line.substr(prefix.size()));
    }
    return found;
}

constexpr std::string_view kBlessed = "[  BLESSED ] ";
constexpr std::string_view kBlessedList = "[==========] golden files blessed in this run: ";

// The "[  BLESSED ]" lines each case printed, and those of the list after
// GoogleTest's summary.
struct BlessedLines {
    std::vector<std::string> per_case;
    std::vector<std::string> listed;
    bool list_after_summary = false;
};

BlessedLines blessed_lines(std::string_view out) {
    BlessedLines lines;
    const auto list = out.find(kBlessedList);
    lines.per_case = lines_after(out.substr(0, list), kBlessed);
    if (list == std::string_view::npos) return lines;
    const auto summary = out.find(" ran. (");
    lines.list_after_summary = summary != std::string_view::npos && summary < list;
    const std::string_view rest = out.substr(list);
    lines.listed = lines_after(rest.substr(rest.find('\n') + 1), kBlessed);
    return lines;
}
// The "not blessed: ..." lines of cases that did not pass as a whole: each
// printed when its case ends, and listed again after the summary.
constexpr std::string_view kNotBlessed = "[          ] not blessed: ";

struct NotBlessedLines {
    std::vector<std::string> per_case;
    std::vector<std::string> listed;
};

NotBlessedLines not_blessed_lines(std::string_view out) {
    const auto list = out.find(kBlessedList);
    NotBlessedLines lines;
    lines.per_case = lines_after(out.substr(0, list), kNotBlessed);
    if (list != std::string_view::npos) lines.listed = lines_after(out.substr(list), kNotBlessed);
    return lines;
}

// Each line starts with its expected text, in order, both when its case
// ended and in the list after the summary.
testing::AssertionResult not_blessed_are(std::string_view out, const std::vector<std::string>& starts) {
    const NotBlessedLines lines = not_blessed_lines(out);
    for (const auto* printed : {&lines.per_case, &lines.listed}) {
        const char* where = printed == &lines.per_case ? "when the case ended" : "after the summary";
        if (printed->size() != starts.size()) {
            return testing::AssertionFailure() << printed->size() << " \"not blessed\" line(s) " << where
                                               << ", expected " << starts.size() << "\n" << out;
        }
        for (std::size_t i = 0; i < starts.size(); ++i) {
            if ((*printed)[i].rfind(starts[i], 0) != 0) {
                return testing::AssertionFailure() << where << ": \"" << (*printed)[i] << "\" does not start with \""
                                                   << starts[i] << "\"";
            }
        }
    }
    return testing::AssertionSuccess();
}

constexpr std::string_view kKept = "[     KEPT ] sandbox of the failed case: ";

pid_t read_pid(const fs::path& path) { return static_cast<pid_t>(std::stol(read_file(path))); }

class ModesTest : public testing::Test {
protected:
    ScratchGolden golden_;
};

// ============================================================================
// GOLDEN_LIVE_BLESS
// ============================================================================

struct BlessCase {
    const char* name;
    std::vector<Fault> faults;
    Snapshot rewritten;  // the golden files bless must write, and their bytes
};

// Named in test output by its name alone, not its bytes.
void PrintTo(const BlessCase& c, std::ostream* os) { *os << c.name; }

class BlessRewrites : public ModesTest, public testing::WithParamInterface<BlessCase> {};

TEST_P(BlessRewrites, ExactlyTheMismatchedGoldenFilesThenTheSuitePasses) {
    const BlessCase& c = GetParam();
    const Snapshot before = snapshot(ScratchGolden::dir());
    const FaultyTool tool(c.faults);

    const SuiteRun blessed = run_suite(tool.path(), with_bless("1"));
    EXPECT_TRUE(suite_outcome_is(blessed, {}));
    Snapshot expected = before;
    std::set<std::string> expected_lines;
    for (const auto& [name, bytes] : c.rewritten) {
        expected[name] = bytes;
        expected_lines.insert(ScratchGolden::file(name).string());
    }
    const BlessedLines printed = blessed_lines(blessed.process.stdout_bytes);
    EXPECT_EQ(std::set<std::string>(printed.per_case.begin(), printed.per_case.end()), expected_lines);
    EXPECT_EQ(printed.per_case.size(), expected_lines.size()) << "each file is blessed once";
    // Listed again in the end, sorted, where it cannot scroll away.
    EXPECT_EQ(printed.listed, std::vector<std::string>(expected_lines.begin(), expected_lines.end()))
        << blessed.process.stdout_bytes;
    EXPECT_TRUE(printed.list_after_summary) << blessed.process.stdout_bytes;
    EXPECT_TRUE(not_blessed_are(blessed.process.stdout_bytes, {}));
    EXPECT_NE(blessed.process.stdout_bytes.view().find(std::string(kBlessedList) + std::to_string(expected_lines.size())),
              std::string::npos);
    const Snapshot after = snapshot(ScratchGolden::dir());
    EXPECT_EQ(after, expected);

    const SuiteRun again = run_suite(tool.path(), {});
    EXPECT_TRUE(suite_outcome_is(again, {}));
    EXPECT_EQ(snapshot(ScratchGolden::dir()), after);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, BlessRewrites,
    testing::Values(
        BlessCase{"list_stdout", {{"list", kPrintX}}, {{"list_empty.stdout", "x\n"}}},
        BlessCase{"clear_psyche_exit_code", {{"clear-psyche", kExit3}}, {{"clear_psyche_none.exitcode", "3\n"}}},
        BlessCase{"both_files_of_one_case",
                  {{"list", R"(    "$real" "$@"; printf 'x\n'; exit 4)"}},
                  {{"list_empty.exitcode", "4\n"}, {"list_empty.stdout", "x\n"}}},
        // Two cases run psyche-download: each blesses its own file.
        BlessCase{"two_cases_of_one_command",
                  {{"psyche-download", R"(    "$real" "$@"; exit 5)"}},
                  {{"psyche_download_none.exitcode", "5\n"}, {"psyche_download_exists.exitcode", "5\n"}}}),
    [](const testing::TestParamInfo<BlessCase>& param) { return std::string(param.param.name); });

// A run ended by the time limit never reaches its golden files: bless
// writes none of them and says so.
TEST_F(ModesTest, BlessNamesTheGoldenFilesOfARunThatWasEnded) {
    const Snapshot before = snapshot(ScratchGolden::dir());
    const FaultyTool tool({Fault{"list", R"(    printf 'x\n'; exec sleep 300)"}});
    Modes modes = with_bless("1");
    modes.timeout = "1";

    const SuiteRun run = run_suite(tool.path(), modes);
    EXPECT_TRUE(suite_outcome_is(run, {{"golden_list_empty", {"timed out after 1 s (GOLDEN_LIVE_TIMEOUT)"}}}));
    EXPECT_EQ(snapshot(ScratchGolden::dir()), before);
    EXPECT_EQ(lines_after(run.process.stdout_bytes, kBlessed), std::vector<std::string>{}) << run.summary();
    EXPECT_TRUE(not_blessed_are(run.process.stdout_bytes,
                                {"list_empty.exitcode, list_empty.stdout (the run was ended: timed out after 1 s "
                                 "(GOLDEN_LIVE_TIMEOUT))"}));
}

// Stopped under --gtest_repeat=-1, the run ends with that iteration and
// still lists, after the summary, what bless wrote: nothing, as the
// stopped case never reached its golden files.
TEST_F(ModesTest, BlessStillListsItsFilesWhenAStopEndsARepeatedRun) {
    const Snapshot before = snapshot(ScratchGolden::dir());
    golden_self::SleepingRun sleeping({.binary = GOLDEN_LIVE_SCRATCH_BIN,
                                       .args = {"--gtest_repeat=-1"},
                                       .env = {{"GOLDEN_LIVE_BLESS", "1"}},
                                       .time_limit = std::chrono::seconds(60)},
                                      YARV_BIN);
    ASSERT_TRUE(sleeping.signal_suite(SIGTERM))
        << "the tool never ran, or the suite could not be signalled\n" << sleeping.result().summary();
    const SuiteRun run = sleeping.result();

    EXPECT_EQ(run.process.end.exit_code(), 143) << run.summary();
    EXPECT_EQ(snapshot(ScratchGolden::dir()), before);
    const std::string_view out = run.process.stdout_bytes.view();
    EXPECT_TRUE(blessed_lines(out).list_after_summary) << out;
    EXPECT_EQ(out.find(kBlessedList), out.rfind(kBlessedList)) << "listed once\n" << out;
    EXPECT_EQ(lines_after(out, kBlessed), std::vector<std::string>{}) << out;
}

// A tool that makes its golden file agree with what it does is no run to
// bless: without the watch, bless would find nothing to write and pass.
TEST_F(ModesTest, BlessWritesNothingForARunThatChangedItsGoldenFile) {
    const fs::path file = ScratchGolden::file("clear_psyche_none.exitcode");
    const FaultyTool tool({Fault{"clear-psyche", "    printf '7' > '" + file.string() + "' && \"$real\" \"$@\"; exit 7"}});
    Snapshot expected = snapshot(ScratchGolden::dir());
    expected["clear_psyche_none.exitcode"] = "7";  // the tool's own write, and nothing of bless

    const SuiteRun run = run_suite(tool.path(), with_bless("1"));
    const std::string why = "the tool changed the golden file " + file.string() + " while it ran";
    EXPECT_TRUE(suite_outcome_is(run, {{"golden_clear_psyche_none", {why}}}));
    EXPECT_EQ(snapshot(ScratchGolden::dir()), expected);
    EXPECT_EQ(lines_after(run.process.stdout_bytes, kBlessed), std::vector<std::string>{}) << run.summary();
    EXPECT_TRUE(not_blessed_are(run.process.stdout_bytes, {"clear_psyche_none.exitcode (" + why + ")"}));
}

// A case's golden files are blessed together or not at all: when the second
// cannot be replaced, the first keeps its old bytes, no temporary file is
// left, the case fails and the list names both files with the OS error.
struct BlockedBless {
    const char* name;
    // Puts something bless cannot replace in place of list_empty.stdout;
    // false where this machine refuses to.
    bool (*block)(const fs::path&);
    std::string why;  // after the path
};

void PrintTo(const BlockedBless& c, std::ostream* os) { *os << c.name; }

bool chattr(const char* flag, const fs::path& path) {
    platform::Command command;
    command.program = "chattr";
    command.args = {flag, path.string()};
    try {
        return platform::run(command).end.exit_code() == 0;
    } catch (const std::exception&) {
        return false;
    }
}

class BlessAllOrNothing : public ModesTest, public testing::WithParamInterface<BlockedBless> {};

TEST_P(BlessAllOrNothing, ASecondFileThatCannotBeReplacedLeavesTheFirstAsItWas) {
    const BlockedBless& c = GetParam();
    const fs::path out = ScratchGolden::file("list_empty.stdout");
    // Whatever happens, the attribute goes before the folder does.
    struct Unlock {
        fs::path path;
        ~Unlock() {
            std::error_code ignored;
            if (fs::is_regular_file(path, ignored)) chattr("-i", path);
        }
    } const unlock{out};
    if (!c.block(out)) GTEST_SKIP() << "this machine refuses to make " << c.name;
    const Snapshot before = snapshot(ScratchGolden::dir());
    const FaultyTool tool({Fault{"list", R"(    "$real" "$@"; printf 'x\n'; exit 4)"}});

    const SuiteRun run = run_suite(tool.path(), with_bless("1"));
    const std::string why = c.why.starts_with(" ") ? "cannot replace " + out.string() + ":" + c.why
                                                   : "cannot keep what " + out.string() + " holds to put it back: " + c.why;
    EXPECT_TRUE(suite_outcome_is(run, {{"golden_list_empty", {why}}}));
    EXPECT_EQ(snapshot(ScratchGolden::dir()), before);
    EXPECT_EQ(lines_after(run.process.stdout_bytes, kBlessed), std::vector<std::string>{}) << run.summary();
    EXPECT_TRUE(not_blessed_are(run.process.stdout_bytes, {"list_empty.exitcode, list_empty.stdout (" + why + ")"}));
}

INSTANTIATE_TEST_SUITE_P(
    Modes, BlessAllOrNothing,
    testing::Values(
        BlockedBless{"directory",
                     [](const fs::path& path) { return fs::remove(path) && fs::create_directory(path); },
                     " Is a directory (os error 21)"},
        // Root's writes pass every permission bit, but not this attribute
        // (CAP_LINUX_IMMUTABLE, and a file system that has it).
        BlockedBless{"immutable_file", [](const fs::path& path) { return chattr("+i", path); },
                     " Operation not permitted (os error 1)"},
        // Replaced, a FIFO could not be put back: bless does not start.
        BlockedBless{"fifo",
                     [](const fs::path& path) { return fs::remove(path) && ::mkfifo(path.c_str(), 0644) == 0; },
                     "not a regular file"}),
    [](const testing::TestParamInfo<BlockedBless>& param) { return std::string(param.param.name); });

// ---- a blessing cut short ---------------------------------------------------------

// golden_live_scratch run in the background, pausing once a blessing (or
// the recovery at start) has done `step` (bless_pauses.cpp). However the
// test ends, the suite is let go (or was killed) and waited for.
class PausedSuite {
public:
    PausedSuite(const fs::path& tool, const std::string& step, const Modes& modes, std::string filter) {
        write_file(request(), step);
        golden_self::SuiteRequest r;
        r.binary = GOLDEN_LIVE_SCRATCH_BIN;
        r.yarv_binary = tool.string();
        r.args = {std::move(filter)};
        if (modes.bless) r.env.emplace_back("GOLDEN_LIVE_BLESS", *modes.bless);
        pending_ = std::async(std::launch::async, [r = std::move(r)] { return golden_self::run_suite(r); });
    }
    PausedSuite(const PausedSuite&) = delete;
    PausedSuite& operator=(const PausedSuite&) = delete;
    ~PausedSuite() {
        resume();
        if (pending_.valid()) pending_.wait();
        std::error_code ignored;
        fs::remove(paused(), ignored);
    }

    // The suite's pid once it paused; 0 when it ended first (run_suite's
    // own limit ends a suite that never gets there).
    pid_t wait_paused() {
        while (!fs::exists(paused()) && pending_.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
        }
        return fs::exists(paused()) ? read_pid(paused()) : 0;
    }
    void resume() {
        std::error_code ignored;
        fs::remove(request(), ignored);
    }
    SuiteRun result() { return pending_.get(); }

    static fs::path request() { return fs::path(GOLDEN_LIVE_SCRATCH_ROOT) / "bless-pause"; }
    static fs::path paused() { return fs::path(GOLDEN_LIVE_SCRATCH_ROOT) / "bless-paused"; }

private:
    std::future<SuiteRun> pending_;
};

// The tool that makes both golden files of list_empty differ.
const std::string kListExit4 = R"(    "$real" "$@"; printf 'x\n'; exit 4)";

const std::string kRolledBack =
    "golden_live: an interrupted bless of list_empty was rolled back: list_empty.exitcode, list_empty.stdout hold "
    "what they held before it\n";
std::string removed_line() {
    return "golden_live: removed the temporary files of an interrupted bless from " + ScratchGolden::dir().string() +
           ": .bless-";
}

std::vector<std::string> bless_files_in(const Snapshot& files) {
    std::vector<std::string> names;
    for (const auto& [name, bytes] : files) {
        if (name.rfind(".bless-", 0) == 0) names.push_back(name);
    }
    return names;
}

// SIGKILL at each step of a blessing, then a plain run: it finds the case's
// files all old (or all new once the journal went), removes every
// temporary, and says so before any case.
struct KilledAt {
    const char* name;
    const char* step;
    bool new_files;  // the blessing was done when it was killed
    bool journal;    // a journal was left to roll back
    bool strays;     // files of the blessing were left beside the case's own
    // What stood in the folder at the kill, but for the .bless- files.
    std::string exitcode_then;
    std::string stdout_then;
};

void PrintTo(const KilledAt& c, std::ostream* os) { *os << c.name; }

class KilledBless : public ModesTest, public testing::WithParamInterface<KilledAt> {};

TEST_P(KilledBless, TheNextRunFindsTheCaseAllOldOrAllNewAndNoTemporary) {
    const KilledAt& c = GetParam();
    const Snapshot before = snapshot(ScratchGolden::dir());
    const FaultyTool tool({{"list", kListExit4}});
    {
        PausedSuite blessing(tool.path(), c.step, with_bless("1"), "live.golden_list_empty");
        const pid_t suite = blessing.wait_paused();
        ASSERT_GT(suite, 1) << "the blessing never reached \"" << c.step << "\": " << blessing.result().summary();
        const Snapshot then = snapshot(ScratchGolden::dir());
        EXPECT_EQ(then.at("list_empty.exitcode"), c.exitcode_then);
        EXPECT_EQ(then.at("list_empty.stdout"), c.stdout_then);
        ASSERT_EQ(::kill(suite, SIGKILL), 0);
        const SuiteRun killed = blessing.result();
        ASSERT_EQ(killed.process.end.signal, std::optional<int>(SIGKILL)) << killed.summary();
        EXPECT_FALSE(bless_files_in(snapshot(ScratchGolden::dir())).empty()) << "the kill left temporaries";
    }

    const SuiteRun plain = run_suite(tool.path(), {});
    Snapshot expected = before;
    if (c.new_files) {
        expected["list_empty.exitcode"] = "4\n";
        expected["list_empty.stdout"] = "x\n";
        EXPECT_TRUE(suite_outcome_is(plain, {})) << plain.summary();
    } else {
        EXPECT_TRUE(suite_outcome_is(plain, {{"golden_list_empty", {"exit code mismatch for list_empty"}}}));
    }
    EXPECT_EQ(snapshot(ScratchGolden::dir()), expected);
    const std::string err(plain.process.stderr_bytes.view());
    EXPECT_EQ(err.find(kRolledBack) != std::string::npos, c.journal) << err;
    EXPECT_EQ(err.find(kRolledBack), err.rfind(kRolledBack)) << "one line for the case\n" << err;
    EXPECT_EQ(err.find(removed_line()) != std::string::npos, c.strays) << err;
    // Said before the first case started.
    EXPECT_EQ(plain.process.stdout_bytes.view().find("golden_live: "), std::string::npos);
    EXPECT_EQ(err.find("golden_live: "), 0u) << err;
}

INSTANTIATE_TEST_SUITE_P(
    Modes, KilledBless,
    testing::Values(KilledAt{"temporaries_written", "temporaries written", false, false, true, "0\n", ""},
                    KilledAt{"journal_written", "journal written", false, true, true, "0\n", ""},
                    // The window of the fault: one file new, the other old.
                    KilledAt{"between_the_renames", "renamed 1", false, true, true, "4\n", ""},
                    // The kept old bytes go back in place of the new: nothing else is left.
                    KilledAt{"all_renamed", "renamed 2", false, true, false, "4\n", "x\n"},
                    KilledAt{"journal_removed", "journal removed", true, false, true, "4\n", "x\n"}),
    [](const testing::TestParamInfo<KilledAt>& param) { return std::string(param.param.name); });

// A recovery that is itself killed midway is done again by the next run.
TEST_F(ModesTest, ARecoveryKilledMidwayIsDoneAgainByTheNextRun) {
    const Snapshot before = snapshot(ScratchGolden::dir());
    const FaultyTool tool({{"list", kListExit4}});
    for (const auto& [step, modes] : {std::pair{"renamed 2", with_bless("1")}, std::pair{"rolled back 1", Modes{}}}) {
        PausedSuite run(tool.path(), step, modes, "live.golden_list_empty");
        const pid_t suite = run.wait_paused();
        ASSERT_GT(suite, 1) << "never reached \"" << step << "\": " << run.result().summary();
        ASSERT_EQ(::kill(suite, SIGKILL), 0);
        ASSERT_EQ(run.result().process.end.signal, std::optional<int>(SIGKILL));
    }
    // Killed with list_empty.stdout still new.
    EXPECT_EQ(read_file(ScratchGolden::file("list_empty.stdout")), "x\n");

    const SuiteRun plain = run_suite(tool.path(), {});
    EXPECT_TRUE(suite_outcome_is(plain, {{"golden_list_empty", {"exit code mismatch for list_empty"}}}));
    EXPECT_EQ(snapshot(ScratchGolden::dir()), before);
    EXPECT_NE(plain.process.stderr_bytes.view().find(kRolledBack), std::string::npos) << plain.summary();
}

// Stop signals that come during the renames wait for them: two of them (the
// second would end the suite at once) leave the case all new, with nothing
// beside it, and the suite ends by the second.
TEST_F(ModesTest, StopSignalsDuringTheRenamesWaitUntilTheCaseIsWhole) {
    const Snapshot before = snapshot(ScratchGolden::dir());
    const FaultyTool tool({{"list", kListExit4}});
    {
        PausedSuite blessing(tool.path(), "renamed 1", with_bless("1"), "live.golden_list_empty");
        const pid_t suite = blessing.wait_paused();
        ASSERT_GT(suite, 1) << blessing.result().summary();
        ASSERT_EQ(::kill(suite, SIGINT), 0);
        ASSERT_EQ(::kill(suite, SIGTERM), 0);
        blessing.resume();
        const SuiteRun stopped = blessing.result();
        EXPECT_TRUE(stopped.process.end.signal == SIGINT || stopped.process.end.signal == SIGTERM)
            << stopped.summary();
    }
    Snapshot expected = before;
    expected["list_empty.exitcode"] = "4\n";
    expected["list_empty.stdout"] = "x\n";
    EXPECT_EQ(snapshot(ScratchGolden::dir()), expected);

    const SuiteRun plain = run_suite(tool.path(), {});
    EXPECT_TRUE(suite_outcome_is(plain, {}));
    EXPECT_EQ(plain.process.stderr_bytes.view().find("interrupted bless"), std::string::npos) << plain.summary();
}

// A run that starts while another blesses waits for that blessing instead
// of taking its journal for one a kill left: the blessing ends whole, and
// the second run judges by what it wrote.
TEST_F(ModesTest, ARunStartedDuringAnotherRunsBlessingWaitsForIt) {
    const fs::path steps = fs::path(GOLDEN_LIVE_SCRATCH_ROOT) / "bless-steps";
    write_file(steps, "");
    struct RemoveSteps {
        fs::path path;
        ~RemoveSteps() {
            std::error_code ignored;
            fs::remove(path, ignored);
        }
    } const remove_steps{steps};
    const FaultyTool tool({{"list", kListExit4}});
    PausedSuite blessing(tool.path(), "renamed 1", with_bless("1"), "live.golden_list_empty");
    const pid_t blesser = blessing.wait_paused();
    ASSERT_GT(blesser, 1) << blessing.result().summary();

    golden_self::SuiteRequest second;
    second.binary = GOLDEN_LIVE_SCRATCH_BIN;
    second.yarv_binary = tool.path().string();
    second.args = {"live.golden_list_empty"};
    std::future<SuiteRun> plain = std::async(std::launch::async, [&second] { return golden_self::run_suite(second); });
    // Once the second run waits for the folder, the first goes on.
    const auto waiting = [&] {
        std::istringstream lines(read_file(steps));
        for (std::string line; std::getline(lines, line);) {
            if (line.find(" waiting for the folder") != std::string::npos &&
                line.rfind(std::to_string(blesser) + " ", 0) != 0) {
                return true;
            }
        }
        return false;
    };
    while (!waiting() && plain.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
    }
    const bool waited = waiting();
    blessing.resume();
    ASSERT_TRUE(waited) << read_file(steps) << plain.get().summary();

    const SuiteRun blessed = blessing.result();
    EXPECT_TRUE(golden_self::only_these_passed(blessed, {"golden_list_empty"})) << blessed.summary();
    EXPECT_EQ(lines_after(blessed.process.stdout_bytes, kBlessed).size(), 4u) << blessed.summary();
    const SuiteRun judged = plain.get();
    EXPECT_TRUE(golden_self::only_these_passed(judged, {"golden_list_empty"})) << judged.summary();
    EXPECT_EQ(judged.process.stderr_bytes.view().find("interrupted bless"), std::string::npos) << judged.summary();
    EXPECT_EQ(read_file(ScratchGolden::file("list_empty.exitcode")), "4\n");
    EXPECT_EQ(read_file(ScratchGolden::file("list_empty.stdout")), "x\n");
    EXPECT_EQ(bless_files_in(snapshot(ScratchGolden::dir())), std::vector<std::string>{});
}

TEST_F(ModesTest, BlessCreatesMissingGoldenFilesThatAPlainRunOnlyReports) {
    fs::remove(ScratchGolden::file("list_empty.stdout"));
    fs::remove(ScratchGolden::file("clear_psyche_none.exitcode"));
    const Snapshot before = snapshot(ScratchGolden::dir());
    const FaultyTool tool({{"list", kPrintX}});

    const SuiteRun plain = run_suite(tool.path(), {});
    // The failure says how to create the file.
    const std::string hint = "; to create it from what the tool did, run the suite with GOLDEN_LIVE_BLESS=1";
    EXPECT_TRUE(suite_outcome_is(
        plain,
        {{"golden_clear_psyche_none",
          {"Failed to read " + ScratchGolden::file("clear_psyche_none.exitcode").string() + ": No such file or directory",
           hint}},
         {"golden_list_empty",
          {"Failed to read " + ScratchGolden::file("list_empty.stdout").string() + ": No such file or directory", hint}}}));
    EXPECT_EQ(snapshot(ScratchGolden::dir()), before);

    const SuiteRun blessed = run_suite(tool.path(), with_bless("1"));
    EXPECT_TRUE(suite_outcome_is(blessed, {}));
    Snapshot expected = before;
    expected["list_empty.stdout"] = "x\n";
    expected["clear_psyche_none.exitcode"] = "0\n";
    EXPECT_EQ(snapshot(ScratchGolden::dir()), expected);
}

// "0", empty or unset leave bless off; a failing run then leaves every
// golden byte alone.
class BlessOff : public ModesTest, public testing::WithParamInterface<std::optional<std::string>> {};

TEST_P(BlessOff, FailingRunLeavesTheGoldenFolderUnchanged) {
    const Snapshot before = snapshot(ScratchGolden::dir());
    const FaultyTool tool({{"list", kPrintX}, {"clear-psyche", kExit3}});

    const SuiteRun run = run_suite(tool.path(), with_bless(GetParam()));
    EXPECT_TRUE(suite_outcome_is(run, {{"golden_clear_psyche_none", {"exit code mismatch"}},
                                       {"golden_list_empty", {"standard output differs"}}}));
    EXPECT_EQ(run.process.stdout_bytes.view().find("BLESSED"), std::string::npos) << run.summary();
    EXPECT_EQ(snapshot(ScratchGolden::dir()), before);
}

INSTANTIATE_TEST_SUITE_P(Modes, BlessOff,
                         testing::Values(std::nullopt, std::string(""), std::string("0")),
                         [](const testing::TestParamInfo<std::optional<std::string>>& param) {
                             return "value_" + std::to_string(param.index);
                         });

struct CheckCase {
    const char* name;
    std::vector<Fault> faults;
    std::vector<CaseFailure> failures;
    // The start of each "not blessed: ..." line: golden files that differ
    // but that bless may not write, as their case failed.
    std::vector<std::string> not_blessed;
};

void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

// Bless only settles golden files: the phrase and JSON checks still fail,
// and a case that fails any of them has none of its golden files written.
class BlessKeepsCheckFailures : public ModesTest, public testing::WithParamInterface<CheckCase> {};

TEST_P(BlessKeepsCheckFailures, TheCasesFailAndNothingOfThemIsWritten) {
    const CheckCase& c = GetParam();
    const Snapshot before = snapshot(ScratchGolden::dir());
    const FaultyTool tool(c.faults);

    const SuiteRun run = run_suite(tool.path(), with_bless("1"));
    EXPECT_TRUE(suite_outcome_is(run, c.failures));
    EXPECT_EQ(snapshot(ScratchGolden::dir()), before);
    EXPECT_EQ(lines_after(run.process.stdout_bytes, kBlessed), std::vector<std::string>{}) << run.summary();
    EXPECT_NE(run.process.stdout_bytes.view().find(std::string(kBlessedList) + "0\n"), std::string::npos)
        << run.process.stdout_bytes;
    EXPECT_TRUE(not_blessed_are(run.process.stdout_bytes, c.not_blessed));
}

std::vector<CaseFailure> every_pick_case(const std::string& phrase) {
    std::vector<CaseFailure> failures;
    for (const auto name : golden_self::kCaseNames) {
        if (name.rfind("pick_", 0) == 0) failures.push_back({std::string(name), {phrase}});
    }
    return failures;
}

INSTANTIATE_TEST_SUITE_P(
    Modes, BlessKeepsCheckFailures,
    testing::Values(
        CheckCase{"hint_dropped",
                  {{"list", R"(    exec "$real" "$@" 2>/dev/null)"}},
                  {{"golden_list_empty", {"D-10 hint"}}},
                  {}},
        CheckCase{"hint_dropped_and_stdout_differs",
                  {{"list", R"(    "$real" "$@" 2>/dev/null; printf 'x\n'; exit 0)"}},
                  {{"golden_list_empty", {"D-10 hint"}}},
                  {"list_empty.stdout (the case failed: list_empty stderr should contain the D-10 hint, got: )"}},
        // A regression as it comes: an error instead of the listing.
        CheckCase{"list_prints_an_error_and_exits_1",
                  {{"list", R"(    printf 'error: cannot read the roster\n' >&2; printf 'partial\n'; exit 1)"}},
                  {{"golden_list_empty", {"D-10 hint", "error: cannot read the roster"}}},
                  {"list_empty.exitcode, list_empty.stdout (the case failed: list_empty stderr should contain the "
                   "D-10 hint, got: error: cannot read the roster\\n)"}},
        CheckCase{"stdout_phrase_dropped",
                  {{"psyche-download", R"(    exec "$real" "$@" >/dev/null)"}},
                  {{"golden_psyche_download_exists", {"test context"}}},
                  {}},
        CheckCase{"phrase_dropped_with_a_differing_exit_code",
                  {{"pulse-wait", R"(    exit 9)"}},
                  {{"golden_pulse_wait_too_short", {"minimum period message"}}},
                  {"pulse_wait_too_short.exitcode (the case failed: pulse_wait_too_short stderr should contain"}},
        CheckCase{"json_of_the_wrong_kind",
                  {{"pick-spec", R"(    printf '{"kind":"nope"}\n'; exit 0)"}},
                  every_pick_case("nope"),
                  {}},
        CheckCase{"no_json", {{"pick-spec", R"(    printf 'not json\n'; exit 0)"}}, every_pick_case("JSON"), {}}),
    [](const testing::TestParamInfo<CheckCase>& param) { return std::string(param.param.name); });

// A run that a signal ended has no exit code: it meets none, a golden -1
// included, and bless records nothing of it.
struct SignalCase {
    const char* name;
    std::optional<std::string> bless;
    Snapshot planted;  // golden files written before the run
    std::vector<Fault> faults;
    std::vector<CaseFailure> failures;
    std::vector<std::string> not_blessed = {};
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class SignalledRun : public ModesTest, public testing::WithParamInterface<SignalCase> {};

TEST_P(SignalledRun, FailsNamingTheSignalAndLeavesTheGoldenFilesAlone) {
    const SignalCase& c = GetParam();
    for (const auto& [name, bytes] : c.planted) write_file(ScratchGolden::file(name), bytes);
    const Snapshot before = snapshot(ScratchGolden::dir());
    const FaultyTool tool(c.faults);

    const SuiteRun run = run_suite(tool.path(), with_bless(c.bless));
    EXPECT_TRUE(suite_outcome_is(run, c.failures));
    EXPECT_EQ(lines_after(run.process.stdout_bytes, kBlessed), std::vector<std::string>{}) << run.summary();
    EXPECT_EQ(snapshot(ScratchGolden::dir()), before);
    EXPECT_TRUE(not_blessed_are(run.process.stdout_bytes, c.not_blessed));
}

const std::string kSegfault = R"(    "$real" "$@"; kill -SEGV $$)";

INSTANTIATE_TEST_SUITE_P(
    Modes, SignalledRun,
    testing::Values(
        SignalCase{"golden_minus_one",
                   std::nullopt,
                   {{"pulse_wait_too_short.exitcode", "-1\n"}},
                   {{"pulse-wait", kSegfault}},
                   {{"golden_pulse_wait_too_short",
                     {"Which is: -1\n  expected_exit_code(run, \"pulse_wait_too_short\")\n    Which is: -1, which a "
                      "run killed by signal 11 (SIGSEGV) never meets\nexit code mismatch for pulse_wait_too_short",
                      "the tool was killed by signal 11 (SIGSEGV)"}}}},
        SignalCase{"golden_minus_one_under_bless",
                   "1",
                   {{"pulse_wait_too_short.exitcode", "-1\n"}},
                   {{"pulse-wait", kSegfault}},
                   {{"golden_pulse_wait_too_short", {"killed by signal 11 (SIGSEGV) never meets"}}},
                   {"pulse_wait_too_short.exitcode (the tool was killed by signal 11 (SIGSEGV))"}},
        SignalCase{"crash_under_bless",
                   "1",
                   {},
                   {{"pulse-wait", kSegfault}},
                   {{"golden_pulse_wait_too_short", {"killed by signal 11 (SIGSEGV) never meets"}}},
                   {"pulse_wait_too_short.exitcode (the tool was killed by signal 11 (SIGSEGV))"}},
        // Neither its exit code nor its output: the stdout file stays too.
        SignalCase{"crash_after_other_output_under_bless",
                   "1",
                   {},
                   {{"list", R"(    printf 'x\n'; kill -KILL $$)"}},
                   {{"golden_list_empty", {"killed by signal 9 (SIGKILL) never meets"}}},
                   {"list_empty.exitcode (the tool was killed by signal 9 (SIGKILL))"}}),
    [](const testing::TestParamInfo<SignalCase>& param) { return std::string(param.param.name); });

// ============================================================================
// GOLDEN_LIVE_KEEP
// ============================================================================

struct KeepCase {
    const char* name;
    std::optional<std::string> keep;
    bool break_one_case;
    bool kept;
};

void PrintTo(const KeepCase& c, std::ostream* os) { *os << c.name; }

class Keep : public ModesTest, public testing::WithParamInterface<KeepCase> {};

TEST_P(Keep, LeavesOnlyTheFailedCasesSandbox) {
    const KeepCase& c = GetParam();
    // The broken command notes the home it was given, so the kept folder can
    // be matched to the case.
    std::vector<Fault> faults;
    if (c.break_one_case) faults.push_back({"clear-psyche", R"(    printf '%s' "$HOME" > "$here/home"; exit 3)"});
    const FaultyTool tool(faults);
    const auto tmp = platform::TempDir::create("modes_tmp-");

    const SuiteRun run = run_suite(tool.path(), with_keep(c.keep), {{"TMPDIR", tmp.path().string()}});
    std::vector<CaseFailure> failures;
    if (c.break_one_case) failures.push_back({"golden_clear_psyche_none", {"exit code mismatch"}});
    EXPECT_TRUE(suite_outcome_is(run, failures));
    const auto printed = lines_after(run.process.stdout_bytes, kKept);
    const auto left = entries_of(tmp.path());
    if (!c.kept) {
        EXPECT_EQ(printed, std::vector<std::string>{}) << run.summary();
        EXPECT_EQ(left, std::vector<fs::path>{}) << "every sandbox is removed";
        return;
    }
    ASSERT_EQ(left.size(), 1u) << "only the failed case's sandbox stays";
    EXPECT_EQ(left[0].filename().string().rfind("golden_live-", 0), 0u) << left[0];
    EXPECT_TRUE(fs::is_regular_file(left[0] / ".claude/settings.json"));
    EXPECT_EQ(read_file(tool.note("home")), left[0].string()) << "the kept folder is the broken case's home";
    EXPECT_EQ(printed, std::vector<std::string>{left[0].string()}) << run.summary();
}

INSTANTIATE_TEST_SUITE_P(Modes, Keep,
                         testing::Values(KeepCase{"on_with_a_failure", "1", true, true},
                                         KeepCase{"unset", std::nullopt, true, false},
                                         KeepCase{"zero", "0", true, false},
                                         KeepCase{"on_without_failures", "1", false, false}),
                         [](const testing::TestParamInfo<KeepCase>& param) { return std::string(param.param.name); });

// A case failed by a stop signal is no failure to look into: its sandbox
// goes, as without keep, and so does every process of its tool.
TEST_F(ModesTest, KeepDoesNotKeepTheSandboxOfACaseAStopSignalEnded) {
    golden_self::SleepingRun sleeping(
        {.binary = GOLDEN_LIVE_SCRATCH_BIN, .env = {{"GOLDEN_LIVE_KEEP", "1"}}}, YARV_BIN);
    const auto pids = sleeping.wait();
    ASSERT_TRUE(pids) << "the tool never ran\n" << sleeping.result().summary();
    ASSERT_GT(pids->suite, 1);
    ASSERT_EQ(::kill(pids->suite, SIGTERM), 0);
    const SuiteRun run = sleeping.result();

    EXPECT_EQ(run.process.end.exit_code(), 143) << run.summary();
    ASSERT_TRUE(run.reported) << run.summary();
    const auto* stopped = run.find("golden_clear_psyche_none");
    ASSERT_NE(stopped, nullptr) << run.summary();
    EXPECT_NE(stopped->failures.find("stopped by SIGTERM"), std::string::npos) << run.summary();
    EXPECT_EQ(lines_after(run.process.stdout_bytes, kKept), std::vector<std::string>{}) << run.summary();
    EXPECT_EQ(sleeping.left_in_tmp(), std::vector<std::string>{}) << "the stopped case's sandbox was kept";
    for (const pid_t pid : {pids->tool, pids->background}) {
        for (int i = 0; i < 500 && golden_self::process_running(pid); ++i) ::usleep(10000);
        EXPECT_FALSE(golden_self::process_running(pid)) << "pid " << pid << " outlived the suite";
        if (golden_self::process_running(pid)) ::kill(pid, SIGKILL);
    }
}

// Each failed case's rerun line, pasted into sh while the kept sandbox is
// there, runs the tool exactly as the case did. The tool lives where quoting
// matters and notes what it sees, keyed by its home.
TEST_F(ModesTest, TheRerunLineOfAFailedCaseRunsTheToolAsTheCaseDid) {
    const auto tmp = platform::TempDir::create("modes_tmp-");
    const auto tools = platform::TempDir::create("modes_tool-");
    const fs::path odd = tools.path() / "it's \"odd\" $dir";
    fs::create_directory(odd);
    const auto tool = golden_self::write_executable(
        odd, "ya rv",
        "#!/bin/sh\n{ pwd; printf '[%s]' \"$0\" \"$@\"; echo; echo \"$HOME|$USERPROFILE|$QIV_HOME\"; "
        "printf 'stdin:'; cat; } > \"$NOTES/$(basename \"$HOME\")\"\nexit 7\n");
    const auto case_notes = platform::TempDir::create("modes_notes-");
    const auto rerun_notes = platform::TempDir::create("modes_notes-");

    const SuiteRun run = run_suite(tool, with_keep("1"),
                                   {{"TMPDIR", tmp.path().string()}, {"NOTES", case_notes.path().string()}});
    ASSERT_TRUE(run.reported) << run.summary();
    ASSERT_EQ(run.failed_names().size(), golden_self::kCaseNames.size()) << run.summary();
    for (const auto& c : run.cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> lines = lines_after(c.failures, "rerun: ");
        ASSERT_FALSE(lines.empty()) << c.failures;
        platform::Command shell;
        shell.program = "/bin/sh";
        shell.args = {"-c", lines.front()};
        shell.env_overrides = {{"NOTES", rerun_notes.path().string()}};
        const platform::Output replay = platform::run(shell);
        EXPECT_EQ(replay.end.exit_code(), 7) << lines.front() << "\n" << replay.stderr_bytes;
    }
    const Snapshot from_cases = snapshot(case_notes.path());
    EXPECT_EQ(from_cases.size(), golden_self::kCaseNames.size());
    EXPECT_EQ(snapshot(rerun_notes.path()), from_cases);
    for (const auto& entry : fs::directory_iterator(tmp.path())) fs::remove_all(entry.path());
}

// ============================================================================
// GOLDEN_LIVE_TIMEOUT
// ============================================================================

TEST_F(ModesTest, TimeLimitKillsAHungToolAndWhateverItForkedAndReportsWhatItPrinted) {
    // The sleeps outlast the hang guard of run_suite, so a kill that misses a
    // process shows as a failure, not as a slow pass.
    const FaultyTool tool({
        {"clear-psyche", R"(    echo $$ > "$here/sleeper"; printf 'sleeper out'; printf 'sleeper err' >&2
    exec sleep 300)"},
        // The grandchild holds the output pipes open after its parent dies.
        {"list-psyches", R"(    sleep 300 &
    echo $! > "$here/grandchild"; echo $$ > "$here/forker"; printf 'forker out'; printf 'forker err' >&2
    exec sleep 300)"},
    });

    const SuiteRun run = run_suite(tool.path(), with_timeout("1"));
    const auto timed_out = [](const std::string& who) {
        return std::vector<std::string>{"timed out after 1 s (GOLDEN_LIVE_TIMEOUT)",
                                        "stdout so far: \"" + who + " out\"", "stderr so far: \"" + who + " err\""};
    };
    EXPECT_TRUE(suite_outcome_is(run, {{"golden_clear_psyche_none", timed_out("sleeper")},
                                       {"golden_list_psyches_empty", timed_out("forker")}}));
    for (const char* note : {"sleeper", "forker", "grandchild"}) {
        SCOPED_TRACE(note);
        if (!fs::exists(tool.note(note))) {
            ADD_FAILURE() << "the fault never ran";
            continue;
        }
        const pid_t pid = read_pid(tool.note(note));
        EXPECT_FALSE(golden_self::process_running(pid)) << "pid " << pid << " outlived the suite";
        if (golden_self::process_running(pid)) ::kill(pid, SIGKILL);
    }
}

// The run ends when the tool exits: what it left behind holding the output
// open is not waited for, not even a daemon in a session of its own, with
// or without a time limit. What it left in its own group is killed.
struct LeftoverCase {
    const char* name;
    std::string start;  // starts the leftover and notes its pid in "$here/leftover"
    std::optional<std::string> timeout;
    bool killed;
};

void PrintTo(const LeftoverCase& c, std::ostream* os) { *os << c.name; }

class Leftover : public ModesTest, public testing::WithParamInterface<LeftoverCase> {};

TEST_P(Leftover, TheCaseEndsWithTheToolAndItsVerdictStands) {
    const LeftoverCase& c = GetParam();
    // Sleeps far past run_suite's hang guard: a suite that waited would fail.
    const FaultyTool tool({{"clear-psyche", "    " + c.start + "\n    echo $! > \"$here/leftover\"\n" + kExit3}});
    const SuiteRun run = run_suite(tool.path(), with_timeout(c.timeout));
    EXPECT_TRUE(suite_outcome_is(
        run, {{"golden_clear_psyche_none",
               {"exit code mismatch", "another process still held the tool's output open when it exited"}}}));
    ASSERT_TRUE(fs::exists(tool.note("leftover")));
    const pid_t pid = read_pid(tool.note("leftover"));
    if (c.killed) {
        for (int i = 0; i < 500 && golden_self::process_running(pid); ++i) ::usleep(10000);
        EXPECT_FALSE(golden_self::process_running(pid)) << "pid " << pid << " outlived its case";
    }
    ::kill(pid, SIGKILL);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, Leftover,
    testing::Values(LeftoverCase{"background_sleep", "sleep 600 &", std::nullopt, true},
                    LeftoverCase{"daemon", "setsid sleep 600 &", std::nullopt, false},
                    LeftoverCase{"daemon_under_a_time_limit", "setsid sleep 600 &", "60", false}),
    [](const testing::TestParamInfo<LeftoverCase>& param) { return std::string(param.param.name); });

// ============================================================================
// Mode values checked once, before any case
// ============================================================================

struct RefusedModes {
    const char* name;
    Modes modes;
    std::vector<std::pair<std::string, std::string>> env;
    std::string phrase;  // in the one line on stderr
};

void PrintTo(const RefusedModes& c, std::ostream* os) { *os << c.name; }

class RefusedAtStart : public ModesTest, public testing::WithParamInterface<RefusedModes> {};

// One refusal instead of fourteen failures, or of a mode silently off; and
// under CI no blessing at all. Nothing runs, so no golden file changes and
// no sandbox is made.
TEST_P(RefusedAtStart, WithOneLineAnd101AndNothingTouched) {
    const RefusedModes& c = GetParam();
    const Snapshot before = snapshot(ScratchGolden::dir());
    // The tool would make every golden file differ.
    const FaultyTool tool({{"list", R"(    "$real" "$@"; printf 'x\n'; exit 4)"}, {"clear-psyche", kExit3}});
    const auto tmp = platform::TempDir::create("modes_tmp-");
    auto env = c.env;
    env.emplace_back("TMPDIR", tmp.path().string());

    const SuiteRun run = run_suite(tool.path(), c.modes, env);
    EXPECT_EQ(run.process.end.exit_code(), 101) << run.summary();
    EXPECT_FALSE(run.reported) << "no case ran: " << run.summary();
    EXPECT_EQ(run.process.stdout_bytes.view(), "");
    const std::string err(run.process.stderr_bytes.view());
    EXPECT_EQ(err.rfind("golden_live: ", 0), 0u) << err;
    EXPECT_NE(err.find(c.phrase), std::string::npos) << err;
    EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line: " << err;
    EXPECT_EQ(snapshot(ScratchGolden::dir()), before);
    EXPECT_EQ(entries_of(tmp.path()), std::vector<fs::path>{});
}

RefusedModes timeout_row(const char* name, const char* value) {
    return {name, with_timeout(value), {}, "GOLDEN_LIVE_TIMEOUT must be a whole number of seconds above 0, got '" +
                                               std::string(value) + "'"};
}

RefusedModes bless_row(const char* name, const char* value) {
    return {name, with_bless(value), {}, "GOLDEN_LIVE_BLESS must be 1 (on) or 0 or empty (off), got '" + std::string(value) + "'"};
}

RefusedModes bless_under_ci(const char* name, const char* ci, const char* marker = "CI") {
    return {name, with_bless("1"), {{marker, ci}},
            "GOLDEN_LIVE_BLESS=1 is refused while " + std::string(marker) + "=" + std::string(ci)};
}

INSTANTIATE_TEST_SUITE_P(
    Modes, RefusedAtStart,
    testing::Values(timeout_row("timeout_abc", "abc"), timeout_row("timeout_zero", "0"),
                    timeout_row("timeout_negative", "-1"), timeout_row("timeout_fraction", "1.5"),
                    timeout_row("timeout_with_unit", "2s"), timeout_row("timeout_leading_blank", " 3"),
                    RefusedModes{"timeout_beyond_the_longest", with_timeout("1000000000"), {},
                                 "GOLDEN_LIVE_TIMEOUT must be a whole number of seconds from 1 to 999999999, got "
                                 "'1000000000'"},
                    RefusedModes{"default_timeout_abc", {}, {{"GOLDEN_LIVE_DEFAULT_TIMEOUT", "abc"}},
                                 "GOLDEN_LIVE_DEFAULT_TIMEOUT must be a whole number of seconds above 0, got 'abc'"},
                    bless_row("bless_yes", "yes"), bless_row("bless_true", "true"), bless_row("bless_blank", "1 "),
                    bless_row("bless_01", "01"),
                    RefusedModes{"keep_yes", with_keep("yes"), {}, "GOLDEN_LIVE_KEEP must be 1 (on) or 0 or empty (off), got 'yes'"},
                    bless_under_ci("bless_under_ci_true", "true"), bless_under_ci("bless_under_ci_1", "1"),
                    bless_under_ci("bless_under_ci_yes", "yes"),
                    // Services that set no CI, only a variable of their own.
                    bless_under_ci("bless_under_azure_pipelines", "True", "TF_BUILD"),
                    bless_under_ci("bless_under_jenkins", "http://jenkins:8080/", "JENKINS_URL"),
                    bless_under_ci("bless_under_teamcity", "2023.11", "TEAMCITY_VERSION"),
                    RefusedModes{"bless_under_a_marker_beside_ci_false", with_bless("1"),
                                 {{"CI", "false"}, {"GITLAB_CI", "true"}},
                                 "GOLDEN_LIVE_BLESS=1 is refused while GITLAB_CI=true"}),
    [](const testing::TestParamInfo<RefusedModes>& param) { return std::string(param.param.name); });

// CI, or a service's own marker, set to a value that says "not CI" does not
// stop a blessing.
class BlessOutsideCi : public ModesTest, public testing::WithParamInterface<const char*> {};

TEST_P(BlessOutsideCi, Rewrites) {
    const FaultyTool tool({{"clear-psyche", kExit3}});
    const SuiteRun run = run_suite(tool.path(), with_bless("1"),
                                   {{"CI", GetParam()}, {"TF_BUILD", GetParam()}, {"JENKINS_URL", GetParam()}});
    EXPECT_TRUE(suite_outcome_is(run, {}));
    EXPECT_EQ(read_file(ScratchGolden::file("clear_psyche_none.exitcode")), "3\n");
}

INSTANTIATE_TEST_SUITE_P(Modes, BlessOutsideCi, testing::Values("", "0", "false"),
                         [](const testing::TestParamInfo<const char*>& param) {
                             return "ci_" + std::to_string(param.index);
                         });

// A slow tool passes when there is no limit, or one it stays under.
class NoTimeLimit : public ModesTest, public testing::WithParamInterface<std::optional<std::string>> {};

TEST_P(NoTimeLimit, ASlowToolStillPasses) {
    const FaultyTool tool({Fault{"clear-psyche", R"(    sleep 2; exec "$real" "$@")"}});
    const SuiteRun run = run_suite(tool.path(), with_timeout(GetParam()));
    EXPECT_TRUE(suite_outcome_is(run, {}));
}

INSTANTIATE_TEST_SUITE_P(Modes, NoTimeLimit,
                         testing::Values(std::nullopt, std::string(""), std::string("30"), std::string("999999999")),
                         [](const testing::TestParamInfo<std::optional<std::string>>& param) {
                             return "value_" + std::to_string(param.index);
                         });

// ============================================================================
// The mismatch report, end to end
// ============================================================================

struct ReportCase {
    const char* name;
    std::string golden;   // planted list_empty.stdout
    const char* printed;  // printf format of the tool's `list` stdout
    const char* phrase;   // in exactly one side of the line view
    bool on_received_side;
};

void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.name; }

class MismatchReport : public ModesTest, public testing::WithParamInterface<ReportCase> {};

// The text from one header of the report up to the next.
std::string section(const std::string& report, std::string_view from, std::string_view to) {
    const auto begin = report.find(from);
    if (begin == std::string::npos) return "";
    const auto end = report.find(to, begin + from.size());
    return report.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

TEST_P(MismatchReport, ShowsTheLineViewOnTheRightSide) {
    const ReportCase& c = GetParam();
    write_file(ScratchGolden::file("list_empty.stdout"), c.golden);
    const FaultyTool tool({Fault{"list", std::string(R"(    "$real" "$@" >/dev/null; rc=$?; printf ')") + c.printed +
                                             "'; exit $rc"}});

    const SuiteRun run = run_suite(tool.path(), {});
    ASSERT_TRUE(suite_outcome_is(
        run, {{"golden_list_empty",
               {"standard output differs from the golden file " + ScratchGolden::file("list_empty.stdout").string(),
                "the tool exited with 0; stderr: \"No online live agents."}}}));
    const std::string& report = run.find("golden_list_empty")->failures;
    const std::string expected_side = section(report, "  expected (golden):\n", "  received:\n");
    const std::string received_side = section(report, "  received:\n", "  received value:");
    ASSERT_FALSE(expected_side.empty()) << report;
    ASSERT_FALSE(received_side.empty()) << report;
    const std::string& with = c.on_received_side ? received_side : expected_side;
    const std::string& without = c.on_received_side ? expected_side : received_side;
    EXPECT_NE(with.find(c.phrase), std::string::npos) << report;
    EXPECT_EQ(without.find(c.phrase), std::string::npos) << report;
    EXPECT_EQ(read_file(ScratchGolden::file("list_empty.stdout")), c.golden) << "a plain run never writes";
}

INSTANTIATE_TEST_SUITE_P(
    Modes, MismatchReport,
    testing::Values(ReportCase{"carriage_return_escaped", "a\n", R"(a\r\n)", "| a\\r\n", true},
                    ReportCase{"received_lacks_final_newline", "a\n", "a", "\\ no newline at end", true},
                    ReportCase{"golden_lacks_final_newline", "a", R"(a\n)", "\\ no newline at end", false},
                    ReportCase{"control_byte_as_hex", "a\n", R"(a\033\n)", "| a\\x1B\n", true}),
    [](const testing::TestParamInfo<ReportCase>& param) { return std::string(param.param.name); });

// ============================================================================
// Reports that CI can read
// ============================================================================

// The --gtest_output=xml report of a failing run parses with a real XML
// parser, although the tool's stderr holds U+FFFE, U+FFFF, a byte that is not
// UTF-8 and a control byte, and every sandbox path holds a byte that is not
// UTF-8 (it shows in the rerun lines).
TEST_F(ModesTest, TheXmlReportOfAFailingRunIsWellFormed) {
    const FaultyTool tool({Fault{"*", R"(    printf 'bad \357\277\276 \357\277\277 \377 \001 ]]> end\n' >&2; printf '\357\277\277\n'; exit 3)"}});
    const auto tmp = platform::TempDir::create("modes_tmp-");
    const fs::path odd_tmp = tmp.path() / "x\xFFy";
    fs::create_directory(odd_tmp);
    const auto reports = platform::TempDir::create("modes_report-");
    const fs::path xml = reports.path() / "report.xml";

    golden_self::SuiteRequest request;
    request.binary = GOLDEN_LIVE_SCRATCH_BIN;
    request.yarv_binary = tool.path().string();
    request.args = {"--gtest_output=xml:" + xml.string()};
    request.env = {{"TMPDIR", odd_tmp.string()}};
    request.json_report = false;
    const SuiteRun run = golden_self::run_suite(request);
    ASSERT_EQ(run.process.end.exit_code(), 101) << run.summary();
    ASSERT_TRUE(fs::exists(xml)) << run.summary();
    const std::string text = read_file(xml);
    // The report did quote the sandbox paths: the rerun line spells the
    // byte for sh, so the line stays both valid text and replayable.
    EXPECT_NE(text.find("x&apos;&quot;$(printf &apos;\\377&apos;)&quot;&apos;y/golden_live-"), std::string::npos)
        << text.substr(0, 3000);

    platform::Command parse;
    parse.program = "python3";
    parse.args = {"-c",
                  "import sys, xml.etree.ElementTree as E\n"
                  "root = E.parse(sys.argv[1]).getroot()\n"
                  "cases = root.findall('.//testcase')\n"
                  "print(len(cases), sum(1 for c in cases if c.find('failure') is not None))\n",
                  xml.string()};
    const platform::Output parsed = platform::run(parse);
    EXPECT_EQ(parsed.end.exit_code(), 0) << parsed.stderr_bytes;
    EXPECT_EQ(parsed.stdout_bytes.view(), "14 14\n") << parsed.stderr_bytes;
    EXPECT_EQ(entries_of(odd_tmp), std::vector<fs::path>{}) << "every sandbox is removed";
}

// A sandbox that the suite cannot remove is named on stderr, and the case's
// verdict stands. Only root can make one here: the tool sets the immutable
// attribute on a directory in its home (chattr +i, which needs
// CAP_LINUX_IMMUTABLE and a file system that has the attribute); permission
// bits stop no removal, as the suite gives them back first.
TEST_F(ModesTest, ASandboxThatCannotBeRemovedIsNamedOnStderr) {
    const FaultyTool tool({Fault{"clear-psyche", R"(    mkdir "$HOME/stuck" && : > "$HOME/stuck/file" &&
    chattr +i "$HOME/stuck" 2>/dev/null && printf '%s' "$HOME" > "$here/home"
    exec "$real" "$@")"}});
    const auto tmp = platform::TempDir::create("modes_tmp-");
    // Whatever happens, the attribute goes before the folders do.
    struct Unlock {
        fs::path dir;
        ~Unlock() {
            platform::Command unlock;
            unlock.program = "chattr";
            unlock.args = {"-R", "-i", dir.string()};
            try {
                platform::run(unlock);
            } catch (const std::exception&) {
            }
        }
    } const unlock{tmp.path()};

    const SuiteRun run = run_suite(tool.path(), {}, {{"TMPDIR", tmp.path().string()}});
    if (!fs::exists(tool.note("home"))) {
        EXPECT_TRUE(suite_outcome_is(run, {}));
        GTEST_SKIP() << "chattr +i is refused here, so no sandbox can be made that root cannot remove";
    }
    EXPECT_TRUE(suite_outcome_is(run, {}));
    const std::string home = read_file(tool.note("home"));
    EXPECT_TRUE(fs::exists(home + "/stuck/file"));
    const std::string err(run.process.stderr_bytes.view());
    // Which error the removal meets first (EPERM on the immutable file, or
    // ENOTEMPTY on its folder) is the standard library's: the path is what
    // the maintainer needs.
    EXPECT_NE(err.find("golden_live: cannot remove the sandbox " + home + ": "), std::string::npos) << err;
    EXPECT_NE(err.find("(os error "), std::string::npos) << err;
}

using platform_test::in_own_mount_namespace;

// A tool that bind-mounts a directory from outside into its home (as root, in
// the suite's mount namespace) fails its case naming the mount, and the
// removal of the sandbox never enters it: what that directory holds is
// still there, and the sandbox, which holds the mount, is named as left.
// The mount is named also where the case ends by an exception (the time
// limit), whose unwinding releases the sandbox.
struct MountLeft {
    const char* name;
    std::string after_mount;  // shell, after the mount
    std::optional<std::string> timeout;
    std::vector<std::string> phrases;  // besides the mount
};

void PrintTo(const MountLeft& row, std::ostream* os) { *os << row.name; }

class AMountTheToolLeft : public ModesTest, public testing::WithParamInterface<MountLeft> {};

TEST_P(AMountTheToolLeft, FailsTheCaseAndIsNotEntered) {
    const MountLeft& row = GetParam();
    const auto tmp = platform::TempDir::create("modes_tmp-");
    const auto outside = platform::TempDir::create("modes_outside-");
    // A file system of its own, which the removal tells apart on every build.
    struct OwnFileSystem {
        fs::path at;
        bool mounted = in_own_mount_namespace() && ::mount("tmpfs", at.c_str(), "tmpfs", 0, nullptr) == 0;
        ~OwnFileSystem() {
            if (mounted) ::umount2(at.c_str(), MNT_DETACH);
        }
    } const own{outside.path()};
    if (!own.mounted) GTEST_SKIP() << "this process may not mount: " << std::strerror(errno);
    write_file(outside.path() / "file", "keep me");
    const FaultyTool tool({Fault{"clear-psyche", R"(    mkdir "$HOME/m" && printf '%s' "$HOME" > "$here/home" &&
    mount --bind ')" + outside.path().string() + R"(' "$HOME/m" 2>/dev/null && : > "$here/mounted"
)" + row.after_mount}});
    // Whatever happens, the mount goes before the folders do.
    struct Unmount {
        fs::path home_note;
        ~Unmount() {
            std::error_code ignored;
            if (fs::exists(home_note, ignored)) ::umount2((read_file(home_note) + "/m").c_str(), MNT_DETACH);
        }
    } const unmount{tool.note("home")};

    const SuiteRun run = run_suite(tool.path(), with_timeout(row.timeout), {{"TMPDIR", tmp.path().string()}});
    if (!fs::exists(tool.note("mounted"))) GTEST_SKIP() << "mount --bind is refused here";
    const std::string home = read_file(tool.note("home"));
    std::vector<std::string> phrases = row.phrases;
    phrases.push_back("the tool left a mount at " + home + "/m");
    EXPECT_TRUE(suite_outcome_is(run, {{"golden_clear_psyche_none", phrases}}));
    EXPECT_EQ(read_file(outside.path() / "file"), "keep me");
    const std::string err(run.process.stderr_bytes.view());
    EXPECT_NE(err.find("golden_live: cannot remove the sandbox " + home + ": "), std::string::npos) << err;
    EXPECT_EQ(entries_of(tmp.path()), std::vector<fs::path>{home}) << "only the sandbox that holds the mount is left";
}

INSTANTIATE_TEST_SUITE_P(
    ModesTest, AMountTheToolLeft,
    testing::Values(MountLeft{"case_otherwise_passes", R"(    exec "$real" "$@")", std::nullopt, {}},
                    MountLeft{"case_ended_by_the_time_limit", "    exec sleep 300", "1",
                              {"timed out after 1 s (GOLDEN_LIVE_TIMEOUT)"}}),
    [](const testing::TestParamInfo<MountLeft>& param) { return std::string(param.param.name); });

// ============================================================================
// Answers the reader cannot hold
// ============================================================================

// Valid JSON with a number beyond a double is each pick-spec case's own parse
// error, with its text, trace and rerun line, bounded however long the number.
struct HugeNumberCase {
    const char* name;
    std::string printed;  // shell that prints the answer
    std::string phrase;
};

void PrintTo(const HugeNumberCase& c, std::ostream* os) { *os << c.name; }

class AnswerTheReaderCannotHold : public ModesTest, public testing::WithParamInterface<HugeNumberCase> {};

TEST_P(AnswerTheReaderCannotHold, IsTheCasesParseError) {
    const HugeNumberCase& c = GetParam();
    const FaultyTool tool({Fault{"pick-spec", "    " + c.printed + "; exit 0"}});
    const SuiteRun run = run_suite(tool.path(), {});
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"pick_spec_all_online_agents_emits_all_live", "valid JSON on all-live: "},
        {"pick_spec_one_offline_agent_emits_auto", "valid JSON on auto: "},
        {"pick_spec_resolve_invalid_id_returns_error", "valid JSON on resolve: "},
        {"pick_spec_three_offline_agents_emits_pick_sorted_by_recency", "valid JSON on pick: "},
        {"pick_spec_zero_agents_emits_prompt_new", "invalid JSON: "},
    };
    std::vector<CaseFailure> failures;
    for (const auto& [name, message] : cases) {
        failures.push_back({name, {message + "[json.exception.out_of_range.406] number overflow parsing '" + c.phrase, "rerun: "},
                            {"thrown in the test body"}});
    }
    EXPECT_TRUE(suite_outcome_is(run, failures));
    for (const auto& [name, message] : cases) {
        const auto* result = run.find(name);
        ASSERT_NE(result, nullptr);
        // The error and, for one case, the output: each within 64 KiB.
        EXPECT_LT(result->failures.size(), 200u * 1024) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, AnswerTheReaderCannotHold,
    testing::Values(HugeNumberCase{"beyond_a_double", R"(printf '{"kind":"auto","id":1e999}\n')", "1e999'"},
                    HugeNumberCase{"a_million_digits",
                                   R"(printf '{"kind":1'; head -c 1000000 /dev/zero | tr '\0' 0; printf '}\n')",
                                   "1000"}),
    [](const testing::TestParamInfo<HugeNumberCase>& param) { return std::string(param.param.name); });

}  // namespace
