// The command-line gate in front of GoogleTest.
//
// GoogleTest answers an unknown --gtest_ flag with its help text and exit 0
// without running anything, runs zero cases for a filter that matches none
// and calls that a pass, and ends with an abort or exit 1 for a report file
// it cannot write or bad sharding variables, after the cases ran. A typo in
// a CI script would then be a green build or a confusing crash. So the
// command line, and the GTEST_* variables GoogleTest reads, are judged here
// before GoogleTest sees them: bare words become name filters, anything
// GoogleTest would not accept is refused with one line and exit 101.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace golden_live {

// Reads one variable of the process environment; nullopt when unset. A
// parameter rather than getenv, so the gate is tested without setenv.
using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;

// The process environment itself.
EnvLookup process_env();

enum class FlagKind { boolean, int32, text };

struct FlagSpec {
    std::string_view name;  // without "--gtest_"
    FlagKind kind;
};

// Every flag the GoogleTest this suite is built for parses, its flag file
// included; a self-test holds it against the GoogleTest actually linked.
std::span<const FlagSpec> googletest_flags();

// The flags that GoogleTest's --help does not name.
std::span<const std::string_view> googletest_unlisted_flags();

// The longest flag file the gate reads.
inline constexpr std::size_t kMaxFlagFileBytes = 1 << 20;

struct HarnessArgs {
    // Non-empty when the command line must be refused; one line.
    std::string error;
    // Bare words: a case is selected when its full name contains one of them.
    std::vector<std::string> words;
};

// Arguments that are neither a GoogleTest flag nor help: bare words, or a
// refusal for anything that looks like an option.
HarnessArgs classify_leftover_args(const std::vector<std::string>& leftovers);

// The GoogleTest filter that selects the cases whose full name
// (`live.<case>`) contains any of `words`.
std::string filter_for_words(const std::vector<std::string>& words);

// The full names nearest to a word that selects no case (the fewest edits
// from the word to a stretch of the name, capitals read as lower case), in
// the order of `full_names`.
std::vector<std::string> nearest_case_names(std::string_view word, std::span<const std::string> full_names);

// GoogleTest's filter semantics: ':'-separated patterns with '*' and '?',
// optionally followed by '-' and negative patterns; an empty positive part
// before '-' means '*'.
bool filter_matches(std::string_view filter, std::string_view full_name);

// Rewrites the short help spellings that GoogleTest does not know into
// --help, so that they print the help and exit 0.
std::vector<std::string> normalise_help_args(std::vector<std::string> args);

// True when `arg` asks for help in a spelling GoogleTest acts on.
bool is_help_arg(const std::string& arg);

struct GateResult {
    // Non-empty when the run must end with 101 before GoogleTest starts; one
    // line. `show_usage` when the command line itself was malformed.
    std::string error;
    bool show_usage = false;
    bool help = false;
    bool list_only = false;  // --gtest_list_tests: selects, runs nothing
    // What to hand to InitGoogleTest: argv[0] and the GoogleTest flags,
    // bare words taken out, each flag file replaced by the flags it held
    // (read once, so a pipe works and GoogleTest runs what was judged).
    std::vector<std::string> gtest_args;
    // Set when bare words replace GoogleTest's filter.
    std::optional<std::string> word_filter;
};

// How this process hands text to GoogleTest, which reads argv, getenv and
// file names narrow.
struct NarrowText {
    // The ANSI code page on Windows (UTF-8 where the manifest took effect);
    // nullopt where narrow text is the bytes as given (POSIX).
    std::optional<unsigned> code_page;
    // The arguments after the program as given (Windows: from the UTF-16
    // command line), for what argv lost to the code page.
    std::vector<std::string> given_args;
};

// This process's.
NarrowText process_narrow_text();

// Judges the whole command line (argv[0] first) and the GTEST_* variables
// against the full case names `live.<case>`. Reads the flag file and probes
// the report paths where the write would really land (through links); the
// probe leaves no file behind. Outside UTF-8 (a Windows that ignores the
// manifest) GoogleTest would read other bytes than the gate: any non-ASCII
// flag, flag-file line or GoogleTest variable is refused.
GateResult check_command_line(const std::vector<std::string>& args, const EnvLookup& env,
                              std::span<const std::string> full_names,
                              const NarrowText& narrow = process_narrow_text());

extern const char* const kUsage;

}  // namespace golden_live
