// What GoogleTest leaves of the command line, judged before any case runs.
//
// GoogleTest answers an unknown --gtest_ flag with its help text and exit 0
// without running anything; a CI with a typo would call that a pass. So
// leftovers are checked here: bare words become name filters, anything
// that looks like an option is refused.
#pragma once

#include <string>
#include <vector>

namespace golden_live {

struct HarnessArgs {
    // Non-empty when the command line must be refused; one line.
    std::string error;
    // Bare words: a case is selected when its name contains one of them.
    std::vector<std::string> words;
};

// `leftovers` are the arguments after argv[0] that InitGoogleTest did not
// consume.
HarnessArgs classify_leftover_args(const std::vector<std::string>& leftovers);

// The GoogleTest filter that selects the cases of `suite` whose names
// contain any of `words`.
std::string filter_for_words(const std::string& suite, const std::vector<std::string>& words);

// Rewrites the short help spellings that GoogleTest does not know into
// --help, so that they print the help and exit 0.
std::vector<std::string> normalise_help_args(std::vector<std::string> args);

// True when `arg` asks for help in a spelling GoogleTest acts on.
bool is_help_arg(const std::string& arg);

extern const char* const kUsage;

}  // namespace golden_live
