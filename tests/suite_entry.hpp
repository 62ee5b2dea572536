// The suite's process entry: the command-line gate, the opt-in variables and
// the tool, all judged once before GoogleTest runs the registry.
#pragma once

#include <string_view>

namespace golden_live {

// Runs the registered cases as the command line selects them and returns
// the process's exit status: 0 when every selected case passed (or for help
// and listing), 101 when one failed or the run was refused before any case,
// 128 + the signal when a stop signal ended it. `default_tool` is the yarv
// of this build, named by --help.
int suite_main(int argc, char** argv, std::string_view default_tool);

}  // namespace golden_live
