// Rosters, contexts and session records as a clone or another program may
// leave them: deep, binary, endless, unreadable, or stamped differently.
#include "support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <signal.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using nlohmann::json;
using yarv_test::Sandbox;
namespace fs = yarv_test::fs;

// Each bad roster below is tried with each of these argument lists. The second word also labels
// the trace through args.at(1), so a list needs at least two words.
const std::vector<std::vector<std::string>> roster_readers = {
    {"live", "pick-spec"},
    {"live", "list", "--all"},
    {"live", "fork", "doyle", "newbie"},
};

// One way to spoil the roster. The plant step is a function and not a text, because some cases put
// a FIFO, a link or a folder where the file belongs; phrase must then turn up on stderr.
struct BadRoster {
    std::string name;
    std::function<void(const Sandbox&)> plant;
    std::string phrase;
};

// Every pair of roster and command must end in a plain exit 1, with nothing on stdout, a short
// reason on stderr and the sandbox tree as it was.
TEST(HostileFiles, BadRostersAreRefusedWithoutTouchingAnything) {
    // The brackets balance, so the text is well-formed JSON and only a depth limit can give the
    // expected reason.
    const std::string deep = R"({"version":2,"ids":[],"x":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
    // Here the nesting sits in the version itself. The expected phrase is about depth, so the
    // depth has to be checked before the version is judged.
    const std::string deep_version = R"({"version":)" + std::string(20000, '[') + std::string(20000, ']') + "}";
    // A message that quoted this version in full would run to 40,000 characters, far past the 1000
    // byte bound checked on stderr.
    const std::string long_version = R"({"version":")" + std::string(40000, 'v') + R"(","ids":[]})";
    // Complete on its own, so the bytes appended in two cases below are the sole cause of refusal.
    // The NUL case gives the length 5 explicitly: without it the string would end at its leading
    // NUL and nothing would be appended.
    const std::string good = R"({"version":2,"ids":[{"id":"doyle","last_active":"2026-05-10T11:00:00Z"}]})";
    const std::vector<BadRoster> rosters = {
        {"nested 100,000 deep", [&](const Sandbox& box) { yarv_test::write_file(box.roster(), deep); },
         "nests deeper than"},
        {"version nested 20,000 deep",
         [&](const Sandbox& box) { yarv_test::write_file(box.roster(), deep_version); }, "nests deeper than"},
        {"version a 40 KB string", [&](const Sandbox& box) { yarv_test::write_file(box.roster(), long_version); },
         "only version 2"},
        {"NUL and junk after the value",
         [&](const Sandbox& box) { yarv_test::write_file(box.roster(), good + std::string("\0junk", 5)); },
         "NUL"},
        {"junk after the value", [&](const Sandbox& box) { yarv_test::write_file(box.roster(), good + " {}"); },
         "not valid JSON"},
        {"a FIFO",
         [](const Sandbox& box) {
             // mkfifo makes no parent folders. Opening a FIFO for reading normally waits for a
             // writer, and there is none, so a command that opened the roster this way before
             // checking its type would hang.
             fs::create_directories(box.roster().parent_path());
             ASSERT_EQ(::mkfifo(box.roster().c_str(), 0644), 0);
         },
         "not a regular file"},
        {"a link to /dev/zero",
         [](const Sandbox& box) {
             // Reading /dev/zero never reaches an end of file, so the type of the link's target
             // must be checked before reading to the end.
             fs::create_directories(box.roster().parent_path());
             fs::create_symlink("/dev/zero", box.roster());
         },
         "not a regular file"},
        {"a folder", [](const Sandbox& box) { fs::create_directories(box.roster()); }, "folder"},
    };
    for (const auto& roster : rosters) {
        for (const auto& args : roster_readers) {
            SCOPED_TRACE(roster.name + ", " + args.at(1));
            // A new sandbox for each pair keeps anything one command leaves behind from changing
            // the result of the next.
            const Sandbox box;
            box.add_context("doyle", "context");
            roster.plant(box);
            // Taken after planting and before the run, so that a difference found later can only
            // come from the command.
            const auto before = yarv_test::snapshot_tree(box.root.path());

            const auto run = box.run(args);

            // Checked apart from the exit code, to tell a refusal from a crash, such as a stack
            // overflow on the deep rosters.
            EXPECT_EQ(run.term_signal, 0);
            EXPECT_EQ(run.exit_code, 1);
            EXPECT_EQ(run.out, "");
            // Only the first 500 bytes are shown on failure, since stderr may be huge in just the
            // case where this test fails.
            EXPECT_NE(run.err.find(roster.phrase), std::string::npos) << run.err.substr(0, 500);
            EXPECT_LT(run.err.size(), 1000u) << "an unbounded value was echoed";
            EXPECT_EQ(yarv_test::snapshot_tree(box.root.path()), before);
        }
    }
}

// Both commands need the context of doyle, which is an endless device here. They share one
// sandbox, as neither is expected to write anything.
TEST(HostileFiles, ContextsMustBeRegularFiles) {
    const Sandbox box;
    fs::create_directories(box.context("doyle").parent_path());
    fs::create_symlink("/dev/zero", box.context("doyle"));
    for (const auto& args : std::vector<std::vector<std::string>>{{"live", "psyche-download", "doyle"},
                                                                   {"live", "fork", "doyle", "newbie"}}) {
        SCOPED_TRACE(args.at(1));
        const auto run = box.run(args);
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find("not a regular file"), std::string::npos) << run.err;
    }
    // fork must refuse the source before it creates the folder of the new agent, or a half-made
    // newbie would remain.
    EXPECT_FALSE(fs::exists(box.agents_dir() / "newbie"));
}

// One way to make a session record unreadable; file is the end of the path that the warnings must
// name.
struct UnreadableSession {
    std::string name;
    std::function<void(const Sandbox&)> plant;
    std::string file;
};

// A session record that cannot be read may belong to a running agent: it is
// named on stderr and never offered for resuming, by list and pick-spec alike.
TEST(HostileFiles, UnreadableSessionRecordsAreNeverTakenAsOffline) {
    const std::vector<UnreadableSession> sessions = {
        {"info.json a FIFO",
         [](const Sandbox& box) {
             // The ready file comes first because mkfifo needs the session folder to exist. It
             // also matters to the result: a session with no ready file counts as offline, without
             // the record deciding anything.
             const fs::path dir = box.state / "yarvery" / "doyle";
             yarv_test::write_file(dir / "ready", "");
             ASSERT_EQ(::mkfifo((dir / "info.json").c_str(), 0644), 0);
         },
         "doyle/info.json"},
        {"info.json a folder",
         [](const Sandbox& box) {
             // A folder named info.json exists but has no content to read, which must not be
             // treated like a missing record.
             yarv_test::write_file(box.state / "yarvery" / "doyle" / "ready", "");
             fs::create_directories(box.state / "yarvery" / "doyle" / "info.json");
         },
         "doyle/info.json"},
        {"the session folder a link to itself",
         [](const Sandbox& box) {
             // The target is relative to the link's own folder, so the link leads back to itself.
             // Lookups below it fail with a loop error and not with "not found", which is why
             // ready, and not info.json, is the file named here.
             fs::create_directories(box.state / "yarvery");
             fs::create_symlink("doyle", box.state / "yarvery" / "doyle");
         },
         "doyle/ready"},
    };
    for (const auto& session : sessions) {
        SCOPED_TRACE(session.name);
        const Sandbox box;
        // doyle is the only entry, so taking the bad record as offline would give "auto" at once.
        yarv_test::write_file(box.roster(),
                              R"({"version":2,"ids":[{"id":"doyle","last_active":"2026-05-10T11:00:00Z"}]})");
        session.plant(box);

        const auto pick = box.run({"live", "pick-spec"});
        EXPECT_EQ(pick.exit_code, 0) << pick.err;
        EXPECT_NE(pick.err.find("warning: cannot read"), std::string::npos) << pick.err;
        EXPECT_NE(pick.err.find(session.file), std::string::npos) << pick.err;
        const json document = json::parse(pick.out);
        // The two kinds ruled out are those that offer an offline agent for resuming. The kind
        // that is given instead is left open.
        EXPECT_NE(document.at("kind"), "auto") << document;
        EXPECT_NE(document.at("kind"), "pick") << document;

        // Asked for by id, the agent gets a third state beside "live" and "offline".
        const auto resolve = box.run({"live", "pick-spec", "--resolve", "doyle"});
        EXPECT_EQ(json::parse(resolve.out).at("state"), "unknown") << resolve.out;

        // The same line is expected with and without --all, so the agent is not hidden from the
        // shorter listing.
        for (const auto& args : std::vector<std::vector<std::string>>{{"live", "list"}, {"live", "list", "--all"}}) {
            const auto list = box.run(args);
            EXPECT_EQ(list.exit_code, 0) << list.err;
            EXPECT_EQ(list.out, "doyle\tunknown\tsession record cannot be read\n");
            EXPECT_NE(list.err.find(session.file), std::string::npos) << list.err;
        }
    }
}

// 14:30 at +02:00 is 12:30Z and 08:00 at -05:00 is 13:00Z. The fractions differ in length too, six
// digits against one.
TEST(HostileFiles, LastActiveInAnyRfc3339FormIsRead) {
    const Sandbox box;
    // Offsets put "b" first: 13:00Z beats 12:30Z despite its text.
    yarv_test::write_file(box.roster(), R"({"version":2,"ids":[)"
                                        R"({"id":"a","last_active":"2026-05-10T14:30:00.123456+02:00"},)"
                                        R"({"id":"b","last_active":"2026-05-10T08:00:00.5-05:00"}]})");

    const auto run = box.run({"live", "pick-spec"});

    ASSERT_EQ(run.exit_code, 0) << run.err;
    // A stamp that could not be read would cost its entry and leave a warning, so stderr has to be
    // empty.
    EXPECT_EQ(run.err, "");
    const json document = json::parse(run.out);
    ASSERT_EQ(document.at("kind"), "pick") << document;
    EXPECT_EQ(document.at("options").at(0).at("id"), "b");
    EXPECT_EQ(document.at("options").at(1).at("id"), "a");
}

// Past its bounds a roster is refused before it is parsed, by every command
// that reads it, and nothing is written.
TEST(HostileFiles, OversizedRostersAreRefusedAtOnce) {
    // One zero here and 250,000 from the loop put 250,001 items in the array. At two bytes each
    // the text is about 500 KB, well under the size bound, so the count must be what refuses it.
    std::string many_values = R"({"version":2,"ids":[],"x":[0)";
    for (int i = 0; i < 250000; ++i) {
        many_values += ",0";
    }
    many_values += "]}";
    const std::vector<BadRoster> rosters = {
        {"over 2 MiB",
         [](const Sandbox& box) {
             // 2 << 20 is 2,097,152, so the letters alone fill the bound and the JSON around them
             // exceeds it. The values are few, which keeps the other bound out of play.
             yarv_test::write_file(box.roster(), R"({"version":2,"ids":[],"x":")" + std::string(2 << 20, 'a') + "\"}");
         },
         "larger than 2097152 bytes"},
        {"over 250,000 values", [&](const Sandbox& box) { yarv_test::write_file(box.roster(), many_values); },
         "more than 250000 values"},
    };
    for (const auto& roster : rosters) {
        for (const auto& args : roster_readers) {
            SCOPED_TRACE(roster.name + ", " + args.at(1));
            const Sandbox box;
            box.add_context("doyle", "context");
            roster.plant(box);
            const auto before = yarv_test::snapshot_tree(box.root.path());

            const auto run = box.run(args);

            EXPECT_EQ(run.exit_code, 1);
            EXPECT_EQ(run.out, "");
            EXPECT_NE(run.err.find(roster.phrase), std::string::npos) << run.err.substr(0, 500);
            EXPECT_EQ(yarv_test::snapshot_tree(box.root.path()), before);
        }
    }
}

}  // namespace
