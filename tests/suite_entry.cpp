#include "suite_entry.hpp"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <platform/stop.hpp>

#include "bless.hpp"
#include "golden_live.hpp"
#include "harness_args.hpp"
#include "suite_options.hpp"
#include "tool_locator.hpp"

namespace golden_live {

namespace {

constexpr const char* kPrefix = "golden_live: ";

// The status of a run that a stop signal ended, with the line that says so.
int stopped_status(int stopped) {
    std::cerr << kPrefix << "stopped by " << platform::signal_name(stopped)
              << "; the running tool's group was killed and its sandbox removed" << std::endl;
    return 128 + stopped;
}

// Ends the run with the iteration in which a stop signal came: under
// --gtest_repeat=-1 every later iteration would fail its cases unrun, for
// ever. It must see the iteration end after GoogleTest's printers, which
// write that iteration's summary and report then.
class EndAfterAStop : public testing::EmptyTestEventListener {
public:
    // `program_end` (may be null) still gets the end of the program it
    // would have got.
    explicit EndAfterAStop(testing::TestEventListener* program_end) : program_end_(program_end) {}

    void OnTestIterationEnd(const testing::UnitTest& unit_test, int iteration) override {
        const int stopped = platform::stop_signal();
        if (stopped == 0) return;
        // After the last iteration the run ends the ordinary way.
        const int repeat = GTEST_FLAG_GET(repeat);
        if (repeat >= 0 && iteration + 1 >= repeat) return;
        if (program_end_ != nullptr) program_end_->OnTestProgramEnd(unit_test);
        // GoogleTest removes it when it returns: the run did not crash.
        if (const char* premature = std::getenv("TEST_PREMATURE_EXIT_FILE"); premature != nullptr && *premature != 0) {
            std::remove(premature);
        }
        std::exit(stopped_status(stopped));
    }

private:
    testing::TestEventListener* program_end_;
};

// Puts `end_after_a_stop` before GoogleTest's printer and report writer:
// the end of an iteration reaches the listeners last to first.
void install_end_after_a_stop(testing::TestEventListener* end_after_a_stop) {
    testing::TestEventListeners& listeners = testing::UnitTest::GetInstance()->listeners();
    testing::TestEventListener* const printer = listeners.Release(listeners.default_result_printer());
    testing::TestEventListener* const report = listeners.Release(listeners.default_xml_generator());
    listeners.Append(end_after_a_stop);
    if (printer != nullptr) listeners.Append(printer);
    if (report != nullptr) listeners.Append(report);
}

// Says which tool the run judges, before the first case, on the console
// and in the XML and JSON reports (a property of the whole run): a green run
// of another yarv than the one meant would otherwise look like any other.
void announce_tool(const ToolChoice& tool) {
    if (!tool.note.empty()) std::cerr << kPrefix << tool.note << std::endl;
    std::cout << tool_line(tool) << std::endl;
    testing::Test::RecordProperty("tool", tool.path);
    testing::Test::RecordProperty("tool_source", origin_text(tool));
}

// argv as GoogleTest takes it; the strings live in `args`.
std::vector<char*> argv_of(std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    return argv;
}

}  // namespace

int suite_main(int argc, char** argv, std::string_view default_tool) {
    // Ctrl-C or SIGTERM: the tools' groups are killed, the running case
    // unwinds and removes its sandbox, the rest fail unrun.
    const platform::StopSignalHandler stop_signals;
    std::vector<std::string> full_names;
    for (const auto& c : registry()) full_names.push_back(std::string(kSuiteName) + "." + c.name);
    const GateResult gate = check_command_line(std::vector<std::string>(argv, argv + argc), process_env(), full_names);
    if (!gate.error.empty()) {
        std::cerr << kPrefix << gate.error << "\n" << (gate.show_usage ? kUsage : "");
        return 101;
    }
    // Listing and help run no case, so the variables that steer a run do not
    // stand in their way (CTest lists the cases at build time).
    const SuiteOptionsOrError& options = process_suite_options();
    if (!gate.help && !gate.list_only && !options.error.empty()) {
        std::cerr << kPrefix << options.error << "\n";
        return 101;
    }
    if (!gate.help && !gate.list_only && !tool_choice().refusal.empty()) {
        std::cerr << kPrefix << tool_choice().refusal << "\n";
        return 101;
    }

    std::vector<std::string> gtest_args = gate.gtest_args;
    std::vector<char*> gtest_argv = argv_of(gtest_args);
    int gtest_argc = static_cast<int>(gtest_args.size());
    testing::InitGoogleTest(&gtest_argc, gtest_argv.data());
    if (gtest_argc != 1 && !gate.help) {
        // The gate let through something GoogleTest did not take.
        std::cerr << kPrefix << "unexpected argument: " << gtest_argv[1] << "\n" << kUsage;
        return 101;
    }
    if (gate.help) {
        std::cout << "\n" << kUsage << suite_help(std::string(default_tool)) << std::flush;
        return 0;
    }
    if (gate.word_filter) GTEST_FLAG_SET(filter, *gate.word_filter);
    if (!gate.list_only) {
        announce_tool(tool_choice());
        // Before any case reads a golden file: a blessing that a kill cut
        // short may have left a case's files half old, half new.
        const BlessRecovery recovery = recover_interrupted_blessings(golden_dir(), kGoldenFolderPatience);
        for (const std::string& line : recovery.lines) std::cerr << kPrefix << line << "\n";
        if (!recovery.error.empty()) {
            std::cerr << kPrefix << recovery.error << "\n";
            return 101;
        }
    }
    testing::TestEventListener* blessed_list = nullptr;
    if (options.options.bless && !gate.list_only) blessed_list = blessed_files_listener().release();
    if (!gate.list_only) install_end_after_a_stop(new EndAfterAStop(blessed_list));
    if (blessed_list != nullptr) testing::UnitTest::GetInstance()->listeners().Append(blessed_list);
    register_cases();
    const int status = RUN_ALL_TESTS() == 0 ? 0 : 101;
    if (const int stopped = platform::stop_signal(); stopped != 0) return stopped_status(stopped);
    return status;
}

}  // namespace golden_live
