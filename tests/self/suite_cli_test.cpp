// The suite's command line as a user or CTest meets it: listing, selecting
// cases, help, and refusing what it does not know.

#include <algorithm>
#include <ostream>
#include <string>
#include <utility>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "suite_runner.hpp"

using golden_self::kCaseNames;
using golden_self::SuiteRun;

namespace {

SuiteRun run_args(std::vector<std::string> args, bool json_report = true) {
    return golden_self::run_suite(
        {.binary = GOLDEN_LIVE_BIN, .args = std::move(args), .yarv_binary = YARV_BIN, .json_report = json_report});
}

TEST(SuiteCli, ListsTheFourteenCasesInRegistryOrder) {
    const SuiteRun run = run_args({"--gtest_list_tests"}, false);
    EXPECT_EQ(run.process.end.exit_code(), 0);
    EXPECT_EQ(run.process.stdout_bytes,
              "live.\n"
              "  fork_invalid_src_id_rejected\n"
              "  fork_no_context_exits_1\n"
              "  golden_clear_psyche_none\n"
              "  golden_list_empty\n"
              "  golden_list_psyches_empty\n"
              "  golden_psyche_download_exists\n"
              "  golden_psyche_download_none\n"
              "  golden_pulse_wait_too_short\n"
              "  golden_unknown_cmd\n"
              "  pick_spec_all_online_agents_emits_all_live\n"
              "  pick_spec_one_offline_agent_emits_auto\n"
              "  pick_spec_resolve_invalid_id_returns_error\n"
              "  pick_spec_three_offline_agents_emits_pick_sorted_by_recency\n"
              "  pick_spec_zero_agents_emits_prompt_new\n");
}

TEST(SuiteCli, FilterRunsOneCaseAlone) {
    EXPECT_TRUE(golden_self::only_these_passed(run_args({"--gtest_filter=live.golden_unknown_cmd"}),
                                               {"golden_unknown_cmd"}));
}

TEST(SuiteCli, BareWordSelectsTheCasesWhoseNameHoldsIt) {
    std::vector<std::string> pick_spec_cases;
    for (const std::string_view name : kCaseNames) {
        if (name.find("pick_spec") != std::string_view::npos) pick_spec_cases.emplace_back(name);
    }
    ASSERT_EQ(pick_spec_cases.size(), 5u);
    EXPECT_TRUE(golden_self::only_these_passed(run_args({"pick_spec"}), pick_spec_cases));
}

TEST(SuiteCli, TheNameAsTheSuitePrintsItSelectsThatCase) {
    EXPECT_TRUE(golden_self::only_these_passed(run_args({"live.golden_list_empty"}), {"golden_list_empty"}));
}

struct RefusedRun {
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    std::string phrase;  // in the one line on stderr
    bool usage;          // the usage follows that line
};

void PrintTo(const RefusedRun& c, std::ostream* os) { *os << c.phrase; }

class Refused : public testing::TestWithParam<RefusedRun> {};

// Each of these used to run zero cases and pass, print GoogleTest's help and
// exit 0, or end with exit 1 or an abort, some after every case had run.
TEST_P(Refused, WithOneLineAnd101BeforeAnyCaseRuns) {
    const RefusedRun& c = GetParam();
    const SuiteRun run = golden_self::run_suite({.binary = GOLDEN_LIVE_BIN,
                                                 .args = c.args,
                                                 .yarv_binary = YARV_BIN,
                                                 .env = c.env,
                                                 .json_report = false});
    EXPECT_EQ(run.process.end.exit_code(), 101) << run.summary();
    EXPECT_EQ(run.process.stdout_bytes.view(), "") << "no help, no case, no summary";
    const std::string err(run.process.stderr_bytes.view());
    const std::string first_line = err.substr(0, err.find('\n'));
    EXPECT_EQ(first_line.rfind("golden_live: ", 0), 0u) << err;
    EXPECT_NE(first_line.find(c.phrase), std::string::npos) << err;
    const std::string rest = err.substr(std::min(err.size(), first_line.size() + 1));
    if (c.usage) {
        EXPECT_EQ(rest.rfind("usage: golden_live", 0), 0u) << err;
    } else {
        EXPECT_EQ(rest, "") << err;
    }
}

INSTANTIATE_TEST_SUITE_P(
    SuiteCli, Refused,
    testing::Values(
        RefusedRun{{"--gtest_bogus"}, {}, "--gtest_bogus", true},
        RefusedRun{{"--frobnicate"}, {}, "--frobnicate", true},
        RefusedRun{{"--gtest_filtr=x"}, {}, "unknown GoogleTest flag: --gtest_filtr=x", true},
        RefusedRun{{"--gtest_repeat=many"}, {}, "--gtest_repeat=many", true},
        RefusedRun{{"pick_sepc"}, {}, "no case matches 'pick_sepc'", false},
        RefusedRun{{"--gtest_filter=live.nothing"}, {}, "no case matches --gtest_filter=live.nothing", false},
        RefusedRun{{}, {{"GTEST_FILTER", "nothing"}}, "no case matches GTEST_FILTER=nothing", false},
        RefusedRun{{"--gtest_list_tests", "--gtest_filter=nothing"}, {}, "no case matches", false},
        RefusedRun{{"--gtest_repeat=0"}, {}, "no case runs: --gtest_repeat=0", false},
        RefusedRun{{}, {{"GTEST_REPEAT", "0"}}, "no case runs: GTEST_REPEAT=0", false},
        RefusedRun{{"--gtest_flagfile=/nonexistent/flags"}, {}, "cannot read the flag file", false},
        RefusedRun{{"--gtest_output=json:/proc/nonexistent/report.json"}, {}, "cannot write the report", false},
        RefusedRun{{}, {{"GTEST_OUTPUT", "xml:/proc/nonexistent/"}}, "GTEST_OUTPUT=xml:/proc/nonexistent/", false},
        RefusedRun{{}, {{"GTEST_TOTAL_SHARDS", "2"}, {"GTEST_SHARD_INDEX", "2"}}, "GTEST_SHARD_INDEX=2", false},
        RefusedRun{{}, {{"GTEST_SHARD_INDEX", "0"}}, "GTEST_TOTAL_SHARDS and GTEST_SHARD_INDEX", false},
        RefusedRun{{}, {{"GOLDEN_LIVE_TIMEOUT", "2s"}}, "GOLDEN_LIVE_TIMEOUT must be", false},
        RefusedRun{{}, {{"GOLDEN_LIVE_BLESS", "yes"}}, "GOLDEN_LIVE_BLESS must be", false},
        RefusedRun{{}, {{"GOLDEN_LIVE_KEEP", "true"}}, "GOLDEN_LIVE_KEEP must be", false}),
    [](const testing::TestParamInfo<RefusedRun>& param) { return "run_" + std::to_string(param.index); });

TEST(SuiteCli, AShardLeftWithoutCasesPasses) {
    // 20 shards for 14 cases: a CI that shards every binary alike gets
    // empty shards, which are not a typo.
    const SuiteRun run = golden_self::run_suite({.binary = GOLDEN_LIVE_BIN,
                                                 .yarv_binary = YARV_BIN,
                                                 .env = {{"GTEST_TOTAL_SHARDS", "20"}, {"GTEST_SHARD_INDEX", "17"}}});
    EXPECT_EQ(run.process.end.exit_code(), 0) << run.summary();
    EXPECT_TRUE(run.reported);
    EXPECT_EQ(run.names(), std::vector<std::string>{}) << run.summary();
}

TEST(SuiteCli, ListingIsNotStoppedByTheVariablesThatSteerARun) {
    const SuiteRun run = golden_self::run_suite({.binary = GOLDEN_LIVE_BIN,
                                                 .args = {"--gtest_list_tests"},
                                                 .yarv_binary = YARV_BIN,
                                                 .env = {{"GOLDEN_LIVE_TIMEOUT", "2s"}, {"GTEST_REPEAT", "0"}},
                                                 .json_report = false});
    EXPECT_EQ(run.process.end.exit_code(), 0) << run.summary();
    EXPECT_NE(run.process.stdout_bytes.view().find("  golden_list_empty\n"), std::string::npos);
}

TEST(SuiteCli, HelpExitsZeroWithoutRunningCasesAndEndsWithWhatTheSuiteReads) {
    for (const std::string spelling : {"--help", "-h"}) {
        SCOPED_TRACE(spelling);
        const SuiteRun run = run_args({spelling});
        EXPECT_EQ(run.process.end.exit_code(), 0) << run.summary();
        EXPECT_FALSE(run.reported) << run.summary();
        const std::string_view out = run.process.stdout_bytes.view();
        const auto own_part = out.find("usage: golden_live");
        ASSERT_NE(own_part, std::string_view::npos) << out;
        EXPECT_NE(out.find("--gtest_filter="), std::string_view::npos) << "GoogleTest's flags come first";
        EXPECT_LT(out.find("--gtest_filter="), own_part);
        std::string_view tail = out.substr(own_part);
        for (const std::string_view phrase : {std::string_view("YARV_BINARY"), std::string_view(YARV_BIN),
                                              std::string_view("GOLDEN_LIVE_BLESS=1"), std::string_view("GOLDEN_LIVE_KEEP=1"),
                                              std::string_view("GOLDEN_LIVE_TIMEOUT="), std::string_view("WORD"),
                                              std::string_view("  0 "), std::string_view("  101 ")}) {
            EXPECT_NE(tail.find(phrase), std::string_view::npos) << phrase << "\n" << tail;
        }
    }
}

}  // namespace
