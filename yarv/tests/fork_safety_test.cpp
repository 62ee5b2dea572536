// Forks run at the same time, killed at each step, failing twice, and
// writing through modes and links.
#include "support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/file.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using nlohmann::json;
using yarv_test::Sandbox;
namespace fs = yarv_test::fs;

// A new context is compared with this text byte for byte, so a short or partly written copy fails
// the test.
const std::string source_context = "# doyle\nthe source context\n";
// Lists doyle already, so a fork has an entry to keep and must add its own after it.
const std::string doyle_roster = R"({"version":2,"ids":[{"id":"doyle","last_active":"2026-05-10T11:00:00Z"}]})";

// Gives the ids in file order with duplicates kept, so a comparison shows both a lost entry and
// one added twice. A roster that is cut short, or an entry without a string id, throws and fails
// the calling test.
std::vector<std::string> roster_ids(const Sandbox& box) {
    std::vector<std::string> ids;
    const json roster = json::parse(yarv_test::read_file(box.roster()));
    for (const auto& entry : roster.at("ids")) {
        ids.push_back(entry.at("id").get<std::string>());
    }
    return ids;
}

// Searches the whole tree and matches .tmp- inside the name, because the ending varies. Paths are
// returned rather than a count, so a failed comparison prints what was left behind.
std::vector<std::string> temp_files(const fs::path& root) {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.path().filename().string().find(".tmp-") != std::string::npos) {
            found.push_back(entry.path().string());
        }
    }
    return found;
}

// stat follows links, so the mode is that of the file itself. The mask drops the file type bits: a
// plain file with st_mode 0100640 gives 0640. When stat fails, the zeroed struct makes the result
// 0.
mode_t permissions_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// Forty processes update one roster at once. A fork that wrote back a roster read before another
// fork's update would drop that entry, which the id comparison at the end shows.
TEST(ForkSafety, ConcurrentForksEachAddTheirEntry) {
    const Sandbox box;
    box.add_context("doyle", source_context);
    yarv_test::write_file(box.roster(), doyle_roster);
    constexpr int forks = 40;
    // Sized before the threads start, so each thread writes its own element and the vector never
    // reallocates under them.
    std::vector<yarv_test::RunResult> runs(forks);
    std::vector<std::thread> threads;
    for (int i = 0; i < forks; ++i) {
        // i is captured by value because the loop changes it while earlier threads still run.
        threads.emplace_back([&, i] { runs[i] = box.run({"live", "fork", "doyle", "new" + std::to_string(i)}); });
    }
    for (auto& thread : threads) {
        thread.join();
    }

    std::set<std::string> expected{"doyle"};
    for (int i = 0; i < forks; ++i) {
        EXPECT_EQ(runs[i].exit_code, 0) << runs[i].err;
        expected.insert("new" + std::to_string(i));
        EXPECT_EQ(yarv_test::read_file(box.context("new" + std::to_string(i))), source_context);
    }
    const auto ids = roster_ids(box);
    // A set hides repeats, so the count is compared too: doyle plus 40 forks must give 41 entries,
    // in whatever order they landed.
    EXPECT_EQ(ids.size(), expected.size());
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()), expected);
    EXPECT_EQ(temp_files(box.root.path()), std::vector<std::string>{});
}

struct KillPoint {
    std::string name;
    std::string fault;
};

// Each step of a fork, killed there; the same fork run again must finish it
// and leave what one uninterrupted fork leaves.
TEST(ForkSafety, AForkKilledAtAnyStepIsFinishedByARetry) {
    // The kill comes before the real call is made, so the point on link leaves the copy under its
    // temporary name alone. Temporary files are matched without '$' since their names end in a
    // varying suffix. A '$' keeps a folder's own fsync apart from those of files inside it:
    // .claude$ matches the folder, but not .claude/.LIVE_AGENT_IDS.json.tmp-x.
    const std::vector<KillPoint> points = {
        {"context copy written, not in place", "fsync:.live_context.md.tmp-:1:kill"},
        {"before the copy is linked into place", "link:/live_context.md$:1:kill"},
        {"copy in place, roster not yet written", "fsync:agents/newbie$:1:kill"},
        {"copy in place, its temporary name not yet removed", "unlink:.live_context.md.tmp-:1:kill"},
        {"new roster written, not in place", "fsync:.LIVE_AGENT_IDS.json.tmp-:1:kill"},
        {"before the roster rename", "rename:LIVE_AGENT_IDS.json$:1:kill"},
        {"after the roster rename", "fsync:.claude$:1:kill"},
    };
    for (const auto& point : points) {
        SCOPED_TRACE(point.name);
        // Each point gets a new tree. The shim counts calls within one process, so nth 1 means the
        // first match of that run.
        const Sandbox box;
        box.add_context("doyle", source_context);
        yarv_test::write_file(box.roster(), doyle_roster);

        const auto killed = box.run_with_faults({"live", "fork", "doyle", "newbie"}, point.fault);
        // Stops here if the pattern matched no call: the fork would then have run to its end, and
        // the retry would prove nothing about recovery.
        ASSERT_EQ(killed.term_signal, SIGKILL) << "the kill point was never reached: " << killed.err;

        // SIGKILL cannot be caught, so the retry starts from just what the killed process had put
        // on disk.
        const auto retry = box.run({"live", "fork", "doyle", "newbie"});
        EXPECT_EQ(retry.exit_code, 0) << retry.err;
        EXPECT_EQ(retry.out, "Forked doyle -> newbie\n");
        EXPECT_EQ(yarv_test::read_file(box.context("newbie")), source_context);
        // After the last point the roster already lists newbie, so the retry must recognise the
        // entry; adding it again would give three ids.
        EXPECT_EQ(roster_ids(box), (std::vector<std::string>{"doyle", "newbie"}));
        EXPECT_EQ(temp_files(box.root.path()), std::vector<std::string>{});
    }
}

// Counterpart of the kill test: a copy equal to doyle's context can be finished by a retry, but
// once newbie's text differs the same command must refuse.
TEST(ForkSafety, ARetryNeverOverwritesAContextThatDiffers) {
    const Sandbox box;
    box.add_context("doyle", source_context);
    yarv_test::write_file(box.roster(), doyle_roster);
    ASSERT_EQ(box.run({"live", "fork", "doyle", "newbie"}).exit_code, 0);
    // The new agent has been used since.
    yarv_test::write_file(box.context("newbie"), "newbie's own context");
    // Taken after newbie's edit, so the final comparison covers that text and the roster as the
    // first fork left it.
    const auto before = yarv_test::snapshot_tree(box.root.path());

    const auto retry = box.run({"live", "fork", "doyle", "newbie"});

    EXPECT_EQ(retry.exit_code, 1);
    EXPECT_NE(retry.err.find("EXISTS:newbie"), std::string::npos) << retry.err;
    EXPECT_EQ(yarv_test::snapshot_tree(box.root.path()), before);
}

TEST(ForkSafety, FailedRosterAndFailedUndoAreBothReported) {
    const Sandbox box;
    box.add_context("doyle", source_context);
    yarv_test::write_file(box.roster(), doyle_roster);

    // Both faults answer with errno 5, the source of the Input/output error text checked below.
    // The first stops the new roster going into place, the second stops the removal of the new
    // context. The slash and '$' limit the second to live_context.md itself, so removing
    // .live_context.md.tmp-x still goes through.
    const auto run = box.run_with_faults({"live", "fork", "doyle", "newbie"},
                                         "rename:LIVE_AGENT_IDS.json$:1:5,unlink:/live_context.md$:1:5");

    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("cannot update the roster"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("cannot undo the fork"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("Input/output error"), std::string::npos) << run.err;
    // What the failed undo left is a fork of our own: a retry finishes it.
    const auto retry = box.run({"live", "fork", "doyle", "newbie"});
    EXPECT_EQ(retry.exit_code, 0) << retry.err;
    EXPECT_EQ(roster_ids(box), (std::vector<std::string>{"doyle", "newbie"}));
}

TEST(ForkSafety, StaleTemporaryFilesAreClearedButLiveOnesKept) {
    const Sandbox box;
    box.add_context("doyle", source_context);
    yarv_test::write_file(box.roster(), doyle_roster);
    const fs::path stale_roster = box.repo / ".claude" / ".LIVE_AGENT_IDS.json.tmp-dead01";
    // Puts an agents/newbie folder in place before the fork, without a live_context.md; that must
    // not count as an existing agent.
    const fs::path stale_context = box.agents_dir() / "newbie" / ".live_context.md.tmp-dead02";
    // Same folder and same naming as the stale roster file, so the lock taken below is what sets
    // it apart.
    const fs::path busy_roster = box.repo / ".claude" / ".LIVE_AGENT_IDS.json.tmp-busy03";
    yarv_test::write_file(stale_roster, "half a roster");
    yarv_test::write_file(stale_context, "half a context");
    yarv_test::write_file(busy_roster, "being written");
    // A writer that is still alive holds the lock on its temporary file.
    const int busy = ::open(busy_roster.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(busy, 0);
    // The lock lasts as long as the open descriptor, so that is closed only after the run.
    ASSERT_EQ(::flock(busy, LOCK_EX), 0);

    const auto run = box.run({"live", "fork", "doyle", "newbie"});
    ::close(busy);

    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_FALSE(fs::exists(stale_roster));
    EXPECT_FALSE(fs::exists(stale_context));
    EXPECT_TRUE(fs::exists(busy_roster));
}

TEST(ForkSafety, CopyAndRosterKeepTheirPermissions) {
    const Sandbox box;
    box.add_context("doyle", source_context);
    yarv_test::write_file(box.roster(), doyle_roster);
    // The two modes differ, and neither is the 0644 that a umask of 022 would usually give a new
    // file. Each result therefore points to its own original: 0600 to doyle's context, 0640 to the
    // old roster.
    fs::permissions(box.context("doyle"), fs::perms::owner_read | fs::perms::owner_write);
    fs::permissions(box.roster(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    const auto run = box.run({"live", "fork", "doyle", "newbie"});

    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(permissions_of(box.context("newbie")), 0600u);
    EXPECT_EQ(permissions_of(box.roster()), 0640u);
}

TEST(ForkSafety, ARosterThatIsALinkIsUpdatedThroughIt) {
    const Sandbox box;
    box.add_context("doyle", source_context);
    const fs::path shared = box.root.path() / "shared" / "roster.json";
    yarv_test::write_file(shared, doyle_roster);
    fs::create_directories(box.roster().parent_path());
    // The target is resolved from the link's folder: two steps up leave .claude and the repo, then
    // shared/roster.json follows.
    fs::create_symlink("../../shared/roster.json", box.roster());

    const auto run = box.run({"live", "fork", "doyle", "newbie"});

    ASSERT_EQ(run.exit_code, 0) << run.err;
    // A rename onto the link's own path would replace the link with a plain file and leave the
    // shared roster unchanged.
    EXPECT_TRUE(fs::is_symlink(box.roster()));
    EXPECT_EQ(roster_ids(box), (std::vector<std::string>{"doyle", "newbie"}));
    EXPECT_EQ(temp_files(box.root.path()), std::vector<std::string>{});
}

struct LinkedFolderCase {
    std::string name;
    std::vector<std::string> args;
    std::string phrase;
};

// agents/victim is a link to a folder elsewhere: nothing there is written or removed.
TEST(ForkSafety, NothingIsWrittenOrRemovedThroughALinkedAgentFolder) {
    const std::vector<LinkedFolderCase> cases = {
        {"clear-psyche", {"live", "clear-psyche", "victim"}, "symbolic link"},
        {"fork onto it", {"live", "fork", "doyle", "victim"}, "symbolic link"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Sandbox box;
        box.add_context("doyle", source_context);
        yarv_test::write_file(box.roster(), doyle_roster);
        const fs::path elsewhere = box.root.path() / "elsewhere";
        yarv_test::write_file(elsewhere / "keep.txt", "keep");
        // Gives clear-psyche a file it could remove through the link. The fork case goes without
        // one, so its refusal has to come from the link and not from an existing context.
        if (c.name == "clear-psyche") {
            yarv_test::write_file(elsewhere / "live_context.md", "someone else's");
        }
        fs::create_symlink(elsewhere, box.agents_dir() / "victim");
        // The linked folder lies under the same root, so the snapshot covers both the link and
        // what is behind it.
        const auto before = yarv_test::snapshot_tree(box.root.path());

        const auto run = box.run(c.args);

        EXPECT_EQ(run.exit_code, 1);
        EXPECT_NE(run.err.find(c.phrase), std::string::npos) << run.err;
        EXPECT_EQ(yarv_test::snapshot_tree(box.root.path()), before);
    }
}

struct MarkerCase {
    std::vector<std::string> args;
    std::string first_line;
};

TEST(ForkSafety, MarkersEscapeControlCharacters) {
    const std::vector<MarkerCase> cases = {
        {{"live", "fork", "x\ny", "z"}, "INVALID_SRC:x\\ny"},
        {{"live", "fork", "doyle", "a\x1b[31mred"}, "INVALID_NEW:a\\x1b[31mred"},
        {{"live", "psyche-download", "t\tab\\"}, "INVALID_ID:t\\tab\\\\"},
        {{"live", "clear-psyche", "cr\rx"}, "INVALID_ID:cr\\rx"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first_line);
        const Sandbox box;
        box.add_context("doyle", source_context);
        const auto run = box.run(c.args);
        EXPECT_EQ(run.exit_code, 1);
        // Compares the whole first line. If the newline in the first case were printed raw, the
        // line would end early at INVALID_SRC:x and fail.
        EXPECT_EQ(run.err.substr(0, run.err.find('\n')), c.first_line) << run.err;
        // Searches all of stderr, so later lines may not carry the raw bytes either.
        EXPECT_EQ(run.err.find('\x1b'), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find('\r'), std::string::npos) << run.err;
    }
}

TEST(ForkSafety, OutputThatCannotBeWrittenIsReported) {
    const Sandbox box;
    box.add_context("doyle", source_context);

    // Writes to /dev/full fail with ENOSPC, so the fork's success line cannot be delivered and the
    // exit code must say so.
    const auto run = yarv_test::run_yarv({"live", "fork", "doyle", "newbie"}, box.env(), box.repo, "/dev/full");

    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.err.find("cannot write output: No space left on device"), std::string::npos) << run.err;
}

}  // namespace
