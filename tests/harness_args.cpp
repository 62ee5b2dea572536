#include "harness_args.hpp"

#include <string_view>

namespace golden_live {

const char* const kUsage =
    "usage: golden_live [--gtest_<flag>[=<value>]...] [WORD...]\n"
    "  WORD selects the cases whose name contains it; --help lists the flags.\n";

namespace {

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

bool is_help_arg(const std::string& arg) {
    return arg == "--help" || arg == "--gtest_help" || arg == "-gtest_help" || arg == "/gtest_help";
}

std::vector<std::string> normalise_help_args(std::vector<std::string> args) {
    for (auto& arg : args) {
        if (arg == "-h" || arg == "-?" || arg == "/?" || arg == "-help") arg = "--help";
    }
    return args;
}

HarnessArgs classify_leftover_args(const std::vector<std::string>& leftovers) {
    HarnessArgs result;
    for (const auto& arg : leftovers) {
        if (is_help_arg(arg)) continue;
        const bool gtest_like = starts_with(arg, "--gtest_") || starts_with(arg, "-gtest_") ||
                                starts_with(arg, "/gtest_") || starts_with(arg, "--gtest-") ||
                                starts_with(arg, "-gtest-") || starts_with(arg, "/gtest-");
        if (gtest_like) {
            result.error = "unknown GoogleTest flag or bad value: " + arg;
            return result;
        }
        if (arg.empty() || arg[0] == '-') {
            result.error = "unknown option: " + (arg.empty() ? std::string("(empty argument)") : arg);
            return result;
        }
        // A '-' would start GoogleTest's negative patterns and ':' would
        // split the pattern; no case name holds either.
        if (arg.find_first_of("-:") != std::string::npos) {
            result.error = "no case name contains '-' or ':' (names use '_'): " + arg;
            return result;
        }
        result.words.push_back(arg);
    }
    return result;
}

std::string filter_for_words(const std::string& suite, const std::vector<std::string>& words) {
    std::string filter;
    for (const auto& word : words) {
        if (!filter.empty()) filter += ':';
        // '*' and '?' keep their pattern meaning, as a user typing them expects.
        filter += suite + ".*" + word + "*";
    }
    return filter;
}

}  // namespace golden_live
