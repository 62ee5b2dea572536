/*
 * Checks which choice yarv offers for a given roster and set of session records. A table of cases
 * goes straight through yarv::decide_pick_spec, with the time passed in so that ages such as "3
 * hours ago" are fixed. The remaining tests start the binary, for what only a process shows: exit
 * codes, stdout, stderr and the use of the environment. Small builders write the input texts, in
 * which "$LIVE" and "$STALE" stand for pids known only at run time, and a partial comparison lets
 * a case state just the members it cares about.
 */
#include "support.hpp"

#include "yarv/json_text.hpp"
#include "yarv/pick_spec.hpp"
#include "yarv/timestamps.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>


#include <optional>
#include <string>
#include <vector>

namespace {

using nlohmann::json;
using yarv_test::Sandbox;

// The table's clock. The stamps below are named by their distance from it: 14:00 less three hours
// is 11:00 on the same day. Changing one of them changes the descriptions expected in the cases.
const std::string now_text = "2026-05-10T14:00:00Z";
const std::string three_hours_ago = "2026-05-10T11:00:00Z";
const std::string one_day_ago = "2026-05-09T14:00:00Z";
const std::string five_days_ago = "2026-05-05T14:00:00Z";

// The id and stamp are pasted in without escaping, so a quote or backslash in either would break
// the whole roster and not just this entry.
std::string entry(const std::string& id, const std::string& last_active) {
    return R"({"id":")" + id + R"(","last_active":")" + last_active + R"("})";
}

// Entries are raw JSON values, not ids, so that a case can slip in something like 7 or 42. The
// comma goes before each entry but the first, and an empty list gives "ids":[].
std::string roster(const std::vector<std::string>& entries) {
    std::string ids;
    for (const auto& e : entries) {
        ids += (ids.empty() ? "" : ",") + e;
    }
    return R"({"version":2,"ids":[)" + ids + R"(],"last_used":null})";
}

// A session record; "$LIVE" and "$STALE" in `pid` become real pids.
std::string info(const std::string& pid, const std::string& state = "live") {
    // The pid is pasted without quotes so that a case can choose its JSON type: null, "$LIVE.5"
    // for a fraction, or a text that brings its own quotes for a string.
    return R"({"yarv_id":"x","started":"2026-05-10T13:00:00Z","mode":"test","pid":)" + pid +
           R"(,"session_id":"s","state":")" + state +
           R"(","parent_pid":null,"parent_id":null,"agent_id":null,"cwd":null})";
}

// Every member of `expected` must be present in `actual` with a matching
// value; arrays match element for element. A string ending in '*' matches any
// string with that prefix.
testing::AssertionResult matches(const json& expected, const json& actual, const std::string& where = "$") {
    // Only the expected members are walked, so extra members in the actual document pass. A case
    // that must rule one out lists it in PickCase::absent.
    if (expected.is_object()) {
        if (!actual.is_object()) {
            return testing::AssertionFailure() << where << " is not an object: " << actual.dump();
        }
        for (const auto& [key, value] : expected.items()) {
            if (!actual.contains(key)) {
                return testing::AssertionFailure() << where << "." << key << " is missing in " << actual.dump();
            }
            // The path grows with each level, as in $.options[0].label, so that a failure deep
            // inside names its own place. The first mismatch ends the comparison.
            if (auto inner = matches(value, actual.at(key), where + "." + key); !inner) {
                return inner;
            }
        }
        return testing::AssertionSuccess();
    }
    if (expected.is_array()) {
        // The sizes must agree before the loop below, which indexes both arrays by the same i. An
        // option too many is therefore a failure, unlike an extra object member.
        if (!actual.is_array() || actual.size() != expected.size()) {
            return testing::AssertionFailure() << where << " differs: " << actual.dump();
        }
        for (std::size_t i = 0; i < expected.size(); ++i) {
            if (auto inner = matches(expected[i], actual[i], where + "[" + std::to_string(i) + "]"); !inner) {
                return inner;
            }
        }
        return testing::AssertionSuccess();
    }
    if (expected.is_string() && actual.is_string()) {
        const auto& want = expected.get_ref<const std::string&>();
        const auto& got = actual.get_ref<const std::string&>();
        // The condition groups as (not empty and ends in '*') ? prefix test : equality. "invalid
        // agent id*" accepts any text that begins so, and "*" alone leaves an empty prefix, which
        // any string has. An expected text therefore cannot ask for a literal star at its end.
        if (!want.empty() && want.back() == '*' ? got.starts_with(want.substr(0, want.size() - 1)) : got == want) {
            return testing::AssertionSuccess();
        }
    } else if (expected == actual) {
        return testing::AssertionSuccess();
    }
    // Reached by unequal plain values, and by a string set against another type.
    return testing::AssertionFailure() << where << " is " << actual.dump() << ", expected " << expected.dump();
}

// A file written as it stands, for places that the roster and session helpers do not reach.
struct Planted {
    std::string path;  // relative to the state home
    std::string bytes;
};

// The info text may hold "$LIVE" or "$STALE". With ready false the record is there but the ready
// file is not, and the agent must count as offline.
struct Session {
    std::string id;
    std::string info;
    bool ready = true;
};

// One row of the decision table: the files to plant, the question, and the answer.
struct PickCase {
    std::string name;
    // No value means that no file is written, while an empty string writes an empty file. The two
    // differ: the first gives the starters, the second is refused as invalid JSON.
    std::optional<std::string> roster;
    std::vector<Session> sessions;
    // The id given to --resolve; without a value the general question is asked.
    std::optional<std::string> resolve;
    // With "$LIVE" for the test's own pid; empty when the roster must be refused.
    std::string expected;
    // Looked at only when expected is empty, and then it must occur in the error.
    std::string error_phrase;
    // An exact count, so a warning too many fails a case as well as one too few.
    std::size_t warnings = 0;
    // Members that must not occur at the top level of the document; nested ones are not searched.
    std::vector<std::string> absent = {};
    std::vector<Planted> planted = {};
};

// Members left off the end of a row take their defaults, which is why most rows stop at the error
// phrase.
std::vector<PickCase> cases() {
    // The stars leave the wording of the texts open, but the number of options is fixed at three
    // and the first label is exact.
    const std::string prompt_new =
        R"({"kind":"prompt-new","options":[{"label":"repo-bug-handler","description":"*"},)"
        R"({"label":"*","description":"*"},{"label":"*","description":"*"}]})";
    // The delimiter j is needed because the text itself contains a parenthesis followed by a
    // quote, which would end a plain raw string early.
    const std::string live_doyle =
        R"j({"label":"Fork doyle","description":"live (since 2026-05-10T13:00:00Z, pid $LIVE)","id":"doyle"})j";
    const std::string doyle_3h = entry("doyle", three_hours_ago);
    // Also the answer for each unusable session record: if the record does not show a live
    // process, doyle is offline, and a single offline agent with nobody online is chosen without
    // asking.
    const std::string auto_doyle = R"({"kind":"auto","id":"doyle","last_active":")" + three_hours_ago + R"("})";
    const std::string live_info = info("$LIVE");
    // Offline agents come first, latest activity first and then by id; online ones follow as
    // forks. The pid rows guard the liveness test: 0 and -1 do not name a single process in a call
    // like kill, and 4294967297 is 2^32 + 1, which would shrink to pid 1 in 32 bits. In the row of
    // hostile ids nine of ten entries are bad, hence nine warnings, and doyle is left as the only
    // choice.
    return {
        {"no roster", std::nullopt, {}, std::nullopt, prompt_new, ""},
        {"empty ids", roster({}), {}, std::nullopt, prompt_new, ""},
        {"only unusable entries", roster({R"({"id":"../x","last_active":"2026-05-10T11:00:00Z"})", "7"}), {},
         std::nullopt, prompt_new, "", 2},
        {"one offline", roster({doyle_3h}), {}, std::nullopt, auto_doyle, ""},
        {"three offline by recency",
         roster({entry("deployah", five_days_ago), doyle_3h, entry("todlando", one_day_ago)}),
         {},
         std::nullopt,
         R"({"kind":"pick","options":[{"label":"doyle","description":"3 hours ago"},)"
         R"({"label":"todlando","description":"1 day ago"},{"label":"deployah","description":"5 days ago"}]})",
         ""},
        {"equal activity ordered by id", roster({entry("b", one_day_ago), entry("a", one_day_ago)}), {}, std::nullopt,
         R"({"kind":"pick","options":[{"label":"a"},{"label":"b"}]})", ""},
        {"one online", roster({doyle_3h}), {{"doyle", live_info}}, std::nullopt,
         R"({"kind":"all-live","options":[)" + live_doyle + "]}", "", 0, {"body_addendum"}},
        {"two online sorted by id", roster({doyle_3h, entry("alpha", five_days_ago)}),
         {{"doyle", live_info}, {"alpha", live_info}}, std::nullopt,
         R"({"kind":"all-live","options":[{"label":"Fork alpha","id":"alpha"},{"label":"Fork doyle"}]})", "", 0,
         {"body_addendum"}},
        {"mixed online and offline",
         roster({entry("deployah", five_days_ago), doyle_3h, entry("todlando", one_day_ago)}),
         {{"doyle", live_info}},
         std::nullopt,
         R"({"kind":"pick","options":[{"label":"todlando","description":"1 day ago"},)"
         R"({"label":"deployah","description":"5 days ago"},)" +
             live_doyle + "]}",
         ""},
        {"one offline beside one online is a pick", roster({doyle_3h, entry("deployah", five_days_ago)}),
         {{"doyle", live_info}}, std::nullopt,
         R"({"kind":"pick","options":[{"label":"deployah","description":"5 days ago"},)" + live_doyle + "]}", ""},
        {"stale session", roster({doyle_3h}), {{"doyle", info("$STALE")}}, std::nullopt, auto_doyle, ""},
        {"pid 0", roster({doyle_3h}), {{"doyle", info("0")}}, std::nullopt, auto_doyle, ""},
        {"pid -1", roster({doyle_3h}), {{"doyle", info("-1")}}, std::nullopt, auto_doyle, ""},
        {"pid as a string", roster({doyle_3h}), {{"doyle", info("\"$LIVE\"")}}, std::nullopt, auto_doyle, ""},
        {"pid as a fraction", roster({doyle_3h}), {{"doyle", info("$LIVE.5")}}, std::nullopt, auto_doyle, ""},
        {"pid beyond pid_t", roster({doyle_3h}), {{"doyle", info("4294967297")}}, std::nullopt, auto_doyle, ""},
        {"pid null", roster({doyle_3h}), {{"doyle", info("null")}}, std::nullopt, auto_doyle, ""},
        {"no ready file", roster({doyle_3h}), {{"doyle", live_info, false}}, std::nullopt, auto_doyle, ""},
        {"state not live", roster({doyle_3h}), {{"doyle", info("$LIVE", "stopped")}}, std::nullopt, auto_doyle, ""},
        {"record not JSON", roster({doyle_3h}), {{"doyle", "{\"pid\":"}}, std::nullopt, auto_doyle, ""},
        {"record not an object", roster({doyle_3h}), {{"doyle", "[1]"}}, std::nullopt, auto_doyle, ""},
        {"online agent outside the roster is ignored", roster({doyle_3h}), {{"stranger", live_info}}, std::nullopt,
         auto_doyle, ""},
        {"duplicate entry kept once", roster({doyle_3h, entry("doyle", five_days_ago)}), {}, std::nullopt,
         auto_doyle, "", 1},
        {"hostile ids skipped and never used as paths",
         roster({entry("../etc/passwd", three_hours_ago), entry("a/b", three_hours_ago), entry("..", three_hours_ago),
                 entry("", three_hours_ago), entry("/abs", three_hours_ago), "42", R"({"id":"nostamp"})",
                 R"({"id":"late","last_active":"yesterday"})", R"({"last_active":"2026-05-10T11:00:00Z"})",
                 doyle_3h}),
         {},
         std::nullopt,
         auto_doyle,
         "",
         9,
         {},
         // Where each hostile id would lead from <state>/yarvery: live sessions
         // that would turn the answer into a pick if they were looked at.
         {{"etc/passwd/ready", ""},
          {"etc/passwd/info.json", live_info},
          {"yarvery/a/b/ready", ""},
          {"yarvery/a/b/info.json", live_info},
          {"ready", ""},
          {"info.json", live_info},
          {"yarvery/ready", ""},
          {"yarvery/info.json", live_info}}},
        {"corrupt roster", std::string(R"({"version":2,"ids":[)"), {}, std::nullopt, "", "not valid JSON"},
        {"empty roster file", std::string(), {}, std::nullopt, "", "not valid JSON"},
        {"roster not an object", std::string("[]"), {}, std::nullopt, "", "not a JSON object"},
        {"version 3", std::string(R"({"version":3,"ids":[]})"), {}, std::nullopt, "", "version 3"},
        {"version as a string", std::string(R"({"version":"2","ids":[]})"), {}, std::nullopt, "", "version \"2\""},
        {"version missing", std::string(R"({"ids":[]})"), {}, std::nullopt, "", "version"},
        {"ids not an array", std::string(R"({"version":2,"ids":{}})"), {}, std::nullopt, "", "\"ids\""},
        {"resolve invalid id", roster({doyle_3h}), {}, std::string("../x"),
         R"({"kind":"resolve","id":"../x","error":"invalid agent id*"})", ""},
        {"resolve unknown id", roster({doyle_3h}), {}, std::string("nobody"),
         R"({"kind":"resolve","id":"nobody","error":"unknown agent id"})", ""},
        {"resolve without roster", std::nullopt, {}, std::string("doyle"),
         R"({"kind":"resolve","id":"doyle","error":"unknown agent id"})", ""},
        {"resolve known offline", roster({doyle_3h}), {}, std::string("doyle"),
         R"({"kind":"resolve","id":"doyle","state":"offline","last_active":")" + three_hours_ago + R"("})", "", 0,
         {"error"}},
        {"resolve known live", roster({doyle_3h}), {{"doyle", live_info}}, std::string("doyle"),
         R"({"kind":"resolve","id":"doyle","state":"live","last_active":")" + three_hours_ago + R"("})", "", 0,
         {"error"}},
        {"resolve with a corrupt roster", std::string("{"), {}, std::string("doyle"), "", "not valid JSON"},
    };
}

TEST(PickSpec, DecidesFromRosterAndSessions) {
    // The test's own process is sure to be running throughout. The stale pid must belong to no
    // running process, or the stale row would come out as live.
    const std::string live_pid = std::to_string(yarv_test::current_pid());
    const std::string stale_pid = std::to_string(yarv_test::reaped_pid());
    // Dereferenced unchecked, so now_text has to stay a stamp that the parser accepts.
    const auto now = *yarv::parse_utc_timestamp(now_text);
    for (const PickCase& c : cases()) {
        SCOPED_TRACE(c.name);
        const Sandbox box;
        if (c.roster) {
            yarv_test::write_file(box.roster(), *c.roster);
        }
        // Used on the session texts and on the expected document alike, so that the pid in a
        // description like "live (since ..., pid ...)" is the one that was planted.
        const auto with_pids = [&](const std::string& text) {
            return yarv_test::replace_all(yarv_test::replace_all(text, "$LIVE", live_pid), "$STALE", stale_pid);
        };
        for (const Session& s : c.sessions) {
            box.add_session(s.id, with_pids(s.info), s.ready);
        }
        // Planted below the state home, at the places the hostile ids would lead to. They hold
        // live sessions, so following such an id would alter the answer.
        for (const Planted& p : c.planted) {
            yarv_test::write_file(box.state / p.path, p.bytes);
        }

        const auto result = yarv::decide_pick_spec({box.roster(), box.state, now, c.resolve});

        // Checked ahead of the refusal branch, so a refused roster is also held to its count,
        // which is 0 in those rows.
        EXPECT_EQ(result.warnings.size(), c.warnings);
        // An empty expected text marks a refusal: there must be no document, and the error must
        // name the roster file as well as the reason. The continue skips the parsing below, which
        // would have nothing to parse.
        if (c.expected.empty()) {
            EXPECT_FALSE(result.document.has_value());
            EXPECT_NE(result.error.find(c.error_phrase), std::string::npos) << result.error;
            EXPECT_NE(result.error.find("LIVE_AGENT_IDS.json"), std::string::npos) << result.error;
            continue;
        }
        // Must stop the test here on failure, because the next line dereferences the document.
        ASSERT_TRUE(result.document.has_value()) << result.error;
        const json actual = json::parse(*result.document);
        EXPECT_TRUE(matches(json::parse(with_pids(c.expected)), actual));
        for (const auto& member : c.absent) {
            EXPECT_FALSE(actual.contains(member)) << member << " in " << actual.dump();
        }
    }
}

// One compact JSON line on stdout.
json single_line_document(const yarv_test::RunResult& run) {
    EXPECT_FALSE(run.out.empty());
    // The first newline must be the last byte, which rules out both a second line and a missing
    // line end. Empty output would slip through, as size() - 1 wraps round to npos, the value find
    // returns for no match; hence the check above.
    EXPECT_EQ(run.out.find('\n'), run.out.size() - 1) << run.out;
    return json::parse(run.out);
}

// Neither a roster nor a state home exists at the start, which is an ordinary first run: exit 0,
// no warnings and the starter options.
TEST(PickSpecBinary, WithoutRosterOrStateOffersStarters) {
    const Sandbox box;
    const auto run = box.run({"live", "pick-spec"});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.err, "");
    const json document = single_line_document(run);
    EXPECT_EQ(document.at("kind"), "prompt-new");
    EXPECT_EQ(document.at("options").at(0).at("label"), "repo-bug-handler");
    EXPECT_FALSE(yarv_test::fs::exists(box.state)) << "a reading command created the state home";
}

// The session is planted once per round in the same place, and must be found both through QIV_HOME
// and, with that unset, through the .qiv folder under HOME.
TEST(PickSpecBinary, LiveSessionFoundThroughQivHomeOrHome) {
    for (const bool use_qiv_home : {true, false}) {
        SCOPED_TRACE(use_qiv_home ? "QIV_HOME" : "HOME");
        const Sandbox box;
        yarv_test::write_file(box.roster(), roster({entry("doyle", three_hours_ago)}));
        // The test waits for the binary, so its own pid is still alive when the record is read.
        box.add_session("doyle", info(std::to_string(yarv_test::current_pid())));
        auto env = box.env();
        if (!use_qiv_home) {
            // Relies on QIV_HOME being the last pair that Sandbox::env() gives. If a variable were
            // added after it, this would clear the wrong one.
            env.back().second = std::nullopt;
        }
        const auto run = yarv_test::run_yarv({"live", "pick-spec"}, env, box.repo);
        EXPECT_EQ(run.exit_code, 0) << run.err;
        const json document = single_line_document(run);
        EXPECT_EQ(document.at("kind"), "all-live");
        EXPECT_TRUE(document.at("options").at(0).at("description").get<std::string>().starts_with("live (")) << run.out;
        EXPECT_FALSE(document.contains("body_addendum"));
    }
}

TEST(PickSpecBinary, RosterErrorsExitOneWithoutJson) {
    // The first fails in the parser and the second only at the version check, so both kinds of
    // refusal are covered.
    const std::string rosters[] = {"not json", R"({"version":3,"ids":[]})"};
    for (const auto& text : rosters) {
        SCOPED_TRACE(text);
        const Sandbox box;
        yarv_test::write_file(box.roster(), text);
        // --resolve must fail in the same way. Answering "unknown agent id" would pass off a
        // broken roster as one without doyle.
        for (const auto& args : {std::vector<std::string>{"live", "pick-spec"},
                                 std::vector<std::string>{"live", "pick-spec", "--resolve", "doyle"}}) {
            const auto run = box.run(args);
            EXPECT_EQ(run.exit_code, 1);
            EXPECT_EQ(run.out, "");
            EXPECT_NE(run.err.find("LIVE_AGENT_IDS.json"), std::string::npos) << run.err;
            // Compared byte for byte, since a command that only reads must not repair or replace a
            // roster it cannot use.
            EXPECT_EQ(yarv_test::read_file(box.roster()), text) << "the roster was rewritten";
        }
    }
}

// One bad entry costs only itself: the warning goes to stderr, stdout stays a single JSON line,
// and doyle is still chosen.
TEST(PickSpecBinary, BadEntriesWarnOnStderr) {
    const Sandbox box;
    yarv_test::write_file(box.roster(),
                          roster({entry("../etc/passwd", one_day_ago), entry("doyle", three_hours_ago)}));
    const auto run = box.run({"live", "pick-spec"});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_TRUE(run.err.starts_with("warning: ")) << run.err;
    EXPECT_NE(run.err.find("../etc/passwd"), std::string::npos) << run.err;
    EXPECT_EQ(single_line_document(run).at("id"), "doyle");
}

TEST(PickSpecBinary, ManyBadEntriesShowTheFirstTwentyWarningsAndACount) {
    const Sandbox box;
    std::vector<std::string> entries;
    // 25 bad entries against a limit of 20 leave 5 to be counted. They are numbered from 0, so the
    // last one shown is "Bad Id 19".
    for (int i = 0; i < 25; ++i) entries.push_back(entry("Bad Id " + std::to_string(i), one_day_ago));
    entries.push_back(entry("doyle", three_hours_ago));
    yarv_test::write_file(box.roster(), roster(entries));
    const auto run = box.run({"live", "pick-spec"});
    EXPECT_EQ(run.exit_code, 0);
    std::vector<std::string> lines;
    // Splits stderr at each newline; end is set in the loop condition. Text after the last newline
    // would not be collected.
    for (std::size_t start = 0, end; (end = run.err.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(run.err.substr(start, end - start));
    }
    // 20 warnings and the closing count make 21 lines. This has to be an ASSERT, as the checks
    // below index up to 20.
    ASSERT_EQ(lines.size(), 21u) << run.err;
    EXPECT_NE(lines[0].find("Bad Id 0"), std::string::npos) << lines[0];
    EXPECT_NE(lines[19].find("Bad Id 19"), std::string::npos) << lines[19];
    EXPECT_EQ(lines[20], "warning: 5 more warnings like these are not shown");
    // doyle comes after all the bad entries, so finding it shows that the limit cuts the warnings
    // and not the reading of the roster.
    EXPECT_EQ(single_line_document(run).at("id"), "doyle");
}

// An id that breaks the rules is still an answered question: exit 0 and a document with an error
// member. The ids are compared after parsing, which undoes the JSON escapes.
TEST(PickSpecBinary, ResolveEchoesAnyIdAsValidJson) {
    struct IdCase {
        std::string id;
        std::string echoed;
    };
    const IdCase ids[] = {
        {"a\"b\\c", "a\"b\\c"},
        {"line\nbreak", "line\nbreak"},
        {"\xff\xfe", "\xef\xbf\xbd\xef\xbf\xbd"},  // bytes that are not UTF-8 come back as U+FFFD
        {"../etc/passwd", "../etc/passwd"},
    };
    // One sandbox serves all ids because the command only reads. It has no roster, yet the error
    // must be about the id's form and not say that the agent is unknown.
    const Sandbox box;
    for (const auto& c : ids) {
        // Quoted for the trace, since a raw line break or bytes that are not UTF-8 would garble
        // the test log.
        SCOPED_TRACE(yarv::json_quote(c.id));
        const auto run = box.run({"live", "pick-spec", "--resolve", c.id});
        EXPECT_EQ(run.exit_code, 0) << run.err;
        const json document = single_line_document(run);
        EXPECT_EQ(document.at("kind"), "resolve");
        EXPECT_EQ(document.at("id"), c.echoed);
        EXPECT_TRUE(document.at("error").get<std::string>().starts_with("invalid agent id")) << run.out;
    }
}

}  // namespace
