// The suite's command line as a user or CTest meets it: listing, selecting
// cases, help, and refusing what it does not know.

#include <string>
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
    EXPECT_EQ(run.process.exit_code, 0);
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

TEST(SuiteCli, UnknownOptionIsRefusedWithOneLineBeforeAnyCaseRuns) {
    for (const std::string option : {"--gtest_bogus", "--frobnicate"}) {
        SCOPED_TRACE(option);
        const SuiteRun run = run_args({option});
        EXPECT_EQ(run.process.exit_code, 101);
        EXPECT_FALSE(run.reported) << "no case should have run";
        EXPECT_EQ(run.process.stdout_bytes.view().find("[ RUN      ]"), std::string::npos) << run.process.stdout_bytes;
        const std::string_view err = run.process.stderr_bytes;
        const std::string first_line(err.substr(0, err.find('\n')));
        EXPECT_EQ(first_line.rfind("golden_live: ", 0), 0u) << err;
        EXPECT_NE(first_line.find(option), std::string::npos) << err;
    }
}

TEST(SuiteCli, HelpExitsZeroWithoutRunningCases) {
    const SuiteRun run = run_args({"--help"});
    EXPECT_EQ(run.process.exit_code, 0) << run.summary();
    EXPECT_FALSE(run.reported) << run.summary();
    EXPECT_NE(run.process.stdout_bytes.view().find("usage: golden_live"), std::string::npos) << run.process.stdout_bytes;
}

}  // namespace
