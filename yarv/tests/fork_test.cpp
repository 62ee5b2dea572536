/*
 * Runs the fork command as a separate process in a throwaway sandbox and judges it by exit code,
 * output and the files it leaves. Successful forks are checked for an exact copy of the context
 * and for a roster that gains one entry and loses nothing, whether or not a roster existed before.
 * Refused forks go through a table: each case prepares its own tree, a snapshot is taken, and
 * after the run the tree must equal that snapshot.
 */
#include "support.hpp"

#include "yarv/timestamps.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

using nlohmann::json;
using yarv_test::fs::path;
using yarv_test::Sandbox;

// Bytes a text-mode copy or a string built with strlen would damage.
constexpr char context_raw[] = "# doyle\r\nline two\n\0binary\xff\xfe tail";
// The explicit length keeps the zero byte in the middle and what follows it; the 1 taken off is
// the literal's closing zero.
const std::string context_bytes(context_raw, sizeof context_raw - 1);

// Lists one folder without descending. Sorting is needed because directory_iterator gives no fixed
// order, and callers compare the result with an exact list.
std::vector<std::string> names_in(const path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : yarv_test::fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(Fork, CopiesContextAndKeepsEveryRosterMember) {
    const Sandbox box;
    box.add_context("doyle", context_bytes);
    // Holds more than a fork needs: a nested note, a plain string among the ids, an unrelated
    // owner and a null. Code that rebuilt the roster from known fields would lose these.
    const json before = json::parse(R"({"version":2,"ids":[)"
                                    R"({"id":"doyle","last_active":"2026-05-10T11:00:00Z","note":{"keep":[1,2]}},)"
                                    R"({"id":"deployah","last_active":"2026-05-05T14:00:00Z"},)"
                                    R"("not an entry"],)"
                                    R"("last_used":"deployah","owner":"lead","extra":{"n":null}})");
    yarv_test::write_file(box.roster(), before.dump());

    const auto run = box.run({"live", "fork", "doyle", "newbie"});

    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "Forked doyle -> newbie\n");
    EXPECT_EQ(yarv_test::read_file(box.context("newbie")), context_bytes);
    EXPECT_EQ(yarv_test::read_file(box.context("doyle")), context_bytes);
    // The exact lists here and below also catch a temporary file left beside the context or the
    // roster.
    EXPECT_EQ(names_in(box.agents_dir() / "newbie"), std::vector<std::string>{"live_context.md"});
    EXPECT_EQ(names_in(box.repo / ".claude"), std::vector<std::string>{"LIVE_AGENT_IDS.json"});

    const json after = json::parse(yarv_test::read_file(box.roster()));
    json expected = before;
    expected["last_used"] = "newbie";
    // Three elements before, counting the plain string, so the new entry is the fourth, at index
    // 3.
    ASSERT_EQ(after.at("ids").size(), 4u) << after.dump();
    const json& added = after.at("ids").at(3);
    EXPECT_EQ(added.at("id"), "newbie");
    // The time depends on when the test runs, so it is checked for form and not for value.
    EXPECT_TRUE(yarv::parse_utc_timestamp(added.at("last_active").get<std::string>()).has_value()) << added;
    // The new entry is taken over into the expected roster, so the comparison below is about the
    // rest: old elements unchanged and in order, last_used moved from deployah to newbie.
    expected["ids"].push_back(added);
    EXPECT_EQ(after, expected);
}

TEST(Fork, CreatesTheRosterWhenMissing) {
    const Sandbox box;
    box.add_context("doyle", context_bytes);

    const auto run = box.run({"live", "fork", "doyle", "newbie"});

    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(yarv_test::read_file(box.context("newbie")), context_bytes);
    const std::string text = yarv_test::read_file(box.roster());
    const json roster = json::parse(text);
    EXPECT_EQ(text.find('\n'), std::string::npos) << "roster is not compact: " << text;
    // With the sizes fixed at 3 here and 2 for the entry, the members looked up by name are the
    // whole roster.
    EXPECT_EQ(roster.size(), 3u) << text;
    EXPECT_EQ(roster.at("version"), 2);
    EXPECT_EQ(roster.at("last_used"), "newbie");
    ASSERT_EQ(roster.at("ids").size(), 1u);
    EXPECT_EQ(roster.at("ids").at(0).size(), 2u);
    EXPECT_EQ(roster.at("ids").at(0).at("id"), "newbie");
    EXPECT_TRUE(yarv::parse_utc_timestamp(roster.at("ids").at(0).at("last_active").get<std::string>()));
}

// One row of the refusal table: setup prepares the sandbox, source and target go to the command as
// they stand, and phrase must appear in stderr.
struct Refusal {
    std::string name;
    std::function<void(const Sandbox&)> setup;
    std::string source;
    std::string target;
    std::string phrase;
};

TEST(Fork, RefusalsLeaveTheTreeUntouched) {
    const std::string good_roster = R"({"version":2,"ids":[{"id":"doyle","last_active":"2026-05-10T11:00:00Z"}]})";
    const auto with_source = [](const Sandbox& box) { box.add_context("doyle", context_bytes); };
    // Captures by reference; with_source and good_roster are locals of the same test and outlive
    // the table that uses them.
    const auto with_source_and_roster = [&](const Sandbox& box) {
        with_source(box);
        yarv_test::write_file(box.roster(), good_roster);
    };
    const std::string planted = "PLANTED secret context";
    const std::vector<Refusal> refusals = {
        {"target already has a context",
         [&](const Sandbox& box) {
             with_source_and_roster(box);
             // Differs from doyle's context, so it cannot be taken for the copy of an interrupted
             // fork.
             box.add_context("newbie", "older context");
         },
         "doyle", "newbie", "EXISTS:newbie"},
        {"fork onto itself", with_source_and_roster, "doyle", "doyle", "EXISTS:doyle"},
        {"source without context", with_source_and_roster, "ghost", "newbie", "NO_CONTEXT:ghost"},
        {"corrupt roster",
         [&](const Sandbox& box) {
             with_source(box);
             // Cut off inside the ids array, so parsing fails; the error has to name the file.
             yarv_test::write_file(box.roster(), R"({"version":2,"ids":[)");
         },
         "doyle", "newbie", "LIVE_AGENT_IDS.json"},
        {"roster of version 3",
         [&](const Sandbox& box) {
             with_source(box);
             // Well-formed JSON, so the refusal rests on the version number alone.
             yarv_test::write_file(box.roster(), R"({"version":3,"ids":[]})");
         },
         "doyle", "newbie", "version 3"},
        {"a file where the roster folder should be",
         [&](const Sandbox& box) {
             with_source(box);
             yarv_test::write_file(box.repo / ".claude", "a file where the folder should be");
         },
         "doyle", "newbie", "cannot create"},
#ifndef _WIN32
        // The roster is missing, so the copy is stored; a name too long for the
        // temporary file then fails the roster write. (MinGW's filesystem
        // library makes no symbolic links.)
        {"roster cannot be written, so the copy is undone",
         [&](const Sandbox& box) {
             with_source(box);
             yarv_test::fs::create_directories(box.roster().parent_path());
             // The link leads to nothing, so the roster counts as missing. Its 250-character name
             // fits the usual limit of 255, but a leading dot and .tmp- already make 256 before
             // the suffix.
             yarv_test::fs::create_symlink(std::string(250, 'r'), box.roster());
         },
         "doyle", "newbie", "undone"},
#endif
        // A file planted where the hostile source would lead from the agents folder.
        {"hostile source",
         [&](const Sandbox& box) {
             with_source_and_roster(box);
             // Gives the path a real context to find: if the id were not refused first, the fork
             // could read this text and copy it.
             yarv_test::write_file(box.state / "psyches" / "tracked" / "etc" / "passwd" / "live_context.md", planted);
         },
         "../etc/passwd", "newbie", "INVALID_SRC:../etc/passwd"},
        {"hostile target",
         [&](const Sandbox& box) {
             with_source_and_roster(box);
             // Here the planted file sits where the copy would go, so an overwrite would show in
             // the snapshot, and the marker must be INVALID_NEW rather than EXISTS.
             yarv_test::write_file(box.state / "psyches" / "tracked" / "etc" / "passwd" / "live_context.md", planted);
         },
         "doyle", "../etc/passwd", "INVALID_NEW:../etc/passwd"},
        {"absolute target", with_source_and_roster, "doyle", (yarv_test::fs::temp_directory_path() / "x").string(),
         "INVALID_NEW:"},
        {"invalid source wins over invalid target", with_source_and_roster, "..", "a/b", "INVALID_SRC:.."},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.name);
        const Sandbox box;
        r.setup(box);
        // Taken after setup, so the prepared files belong to the state that must survive.
        const auto before = yarv_test::snapshot_tree(box.root.path());

        const auto run = box.run({"live", "fork", r.source, r.target});

        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find(r.phrase), std::string::npos) << run.err;
        // An error message must not quote the planted file; stdout is already required to be
        // empty.
        EXPECT_EQ(run.err.find("PLANTED"), std::string::npos) << run.err;
        // Covers the whole root, so a copy that was stored and not undone, or a new folder left
        // behind, fails here.
        EXPECT_EQ(yarv_test::snapshot_tree(box.root.path()), before);
    }
}

}  // namespace
