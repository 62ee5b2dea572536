#include "harness_args.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <system_error>

#include <platform/environment.hpp>
#include <platform/errors.hpp>

#include "mismatch_report.hpp"
#include "tool_locator.hpp"

namespace fs = std::filesystem;

namespace golden_live {

const char* const kUsage =
    "usage: golden_live [--gtest_<flag>[=<value>]...] [WORD...]\n"
    "  WORD selects the cases whose full name (live.<case>) contains it; --help lists the flags.\n";

namespace {

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// What the user gave, as it goes into a one-line message: escaped, so a
// line break or binary stays on the line, and cut.
std::string shown(std::string_view text) { return cut_for_report(text, 200); }

std::string error_text(std::error_code error) { return platform::describe_os_error(error); }

// Nothing is there, and a file could be made there: a path through a file
// is "not found" too for std::filesystem, but not for GoogleTest.
bool is_missing(const fs::file_status& status, std::error_code error) {
    return status.type() == fs::file_type::not_found && (!error || error == std::errc::no_such_file_or_directory);
}

// What a failed open of a file stream left in errno (the C library's open
// sets it everywhere), or a generic I/O error when it left nothing.
std::error_code opening_error() {
    const int error = errno;
    return error != 0 ? std::error_code(error, std::generic_category()) : std::make_error_code(std::errc::io_error);
}

// Makes and removes a directory of a new name in `dir`.
std::string probe_directory(const fs::path& dir) {
    std::random_device random;
    std::error_code error;
    for (int attempt = 0; attempt < 16; ++attempt) {
        const fs::path probe = dir / (".golden_live-probe-" + std::to_string(random()));
        if (fs::create_directory(probe, error)) {
            fs::remove(probe, error);
            return {};
        }
        if (error) return text_of_path(dir) + ": " + error_text(error);
    }
    return text_of_path(dir) + ": " + error_text(std::make_error_code(std::errc::file_exists));
}

// ---- GoogleTest's flags ------------------------------------------------------

// Every flag GoogleTest 1.12 parses, plus its flag file.
constexpr FlagSpec kFlags[] = {
    {"also_run_disabled_tests", FlagKind::boolean},
    {"break_on_failure", FlagKind::boolean},
    {"catch_exceptions", FlagKind::boolean},
    {"color", FlagKind::text},
    {"death_test_style", FlagKind::text},
    {"death_test_use_fork", FlagKind::boolean},
    {"fail_fast", FlagKind::boolean},
    {"filter", FlagKind::text},
    {"internal_run_death_test", FlagKind::text},
    {"list_tests", FlagKind::boolean},
    {"output", FlagKind::text},
    {"brief", FlagKind::boolean},
    {"print_time", FlagKind::boolean},
    {"print_utf8", FlagKind::boolean},
    {"random_seed", FlagKind::int32},
    {"repeat", FlagKind::int32},
    {"recreate_environments_when_repeating", FlagKind::boolean},
    {"shuffle", FlagKind::boolean},
    {"stack_trace_depth", FlagKind::int32},
    {"stream_result_to", FlagKind::text},
    {"throw_on_failure", FlagKind::boolean},
    {"flagfile", FlagKind::text},
};

constexpr std::string_view kUnlistedFlags[] = {
    "death_test_use_fork", "fail_fast", "internal_run_death_test", "print_utf8", "stack_trace_depth", "flagfile",
};

// As GoogleTest reads a 32-bit integer: strtol in base 10, all of it, with
// LONG_MAX and LONG_MIN taken for an overflow. Where long is 32 bits
// (Windows) that refuses both ends of the 32-bit range too.
std::optional<std::int32_t> parse_int32(const std::string& text) {
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (*end != '\0' || errno == ERANGE || value == LONG_MAX || value == LONG_MIN || value < INT32_MIN ||
        value > INT32_MAX) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(value);
}

// For a number that parse_int32 refuses: the range GoogleTest takes here,
// which on Windows is not the whole 32-bit range. Empty for other text.
std::string int32_range_note(const std::string& text) {
    char* end = nullptr;
    std::strtoll(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0') return {};
    constexpr long long lowest = LONG_MIN == INT32_MIN ? INT32_MIN + 1LL : INT32_MIN;
    constexpr long long highest = LONG_MAX == INT32_MAX ? INT32_MAX - 1LL : INT32_MAX;
    return " (GoogleTest here takes " + std::to_string(lowest) + " to " + std::to_string(highest) + ")";
}

struct Flag {
    std::string name;
    std::string value;  // for a bare boolean flag: empty
    std::string error;  // set when GoogleTest would not take the argument
};

// `arg` starts with "--gtest_".
Flag parse_flag(const std::string& arg) {
    Flag flag;
    const std::string body = arg.substr(8);
    const auto equals = body.find('=');
    flag.name = body.substr(0, equals);
    const auto known = std::find_if(std::begin(kFlags), std::end(kFlags),
                                   [&](const FlagSpec& s) { return s.name == flag.name; });
    if (known == std::end(kFlags)) {
        flag.error = "unknown GoogleTest flag: " + shown(arg);
        return flag;
    }
    if (equals == std::string::npos) {
        if (known->kind != FlagKind::boolean) flag.error = "GoogleTest flag needs a value: " + shown(arg) + "=...";
        return flag;
    }
    flag.value = body.substr(equals + 1);
    if (known->kind == FlagKind::int32 && !parse_int32(flag.value)) {
        flag.error = "bad value for a GoogleTest flag (a 32-bit integer is needed): " + shown(arg) +
                     int32_range_note(flag.value);
    }
    return flag;
}

// A boolean flag's value as GoogleTest reads it: false only when it starts
// with '0', 'f' or 'F'.
bool bool_value(const std::string& value) {
    return value.empty() || !(value[0] == '0' || value[0] == 'f' || value[0] == 'F');
}

// A boolean GTEST_* variable as GoogleTest reads it: anything but "0" is on,
// the empty text included.
bool env_bool_value(const std::string& value) { return value != "0"; }

// One setting and where it came from, for the messages.
struct Setting {
    std::string value;
    std::string source;  // such as "--gtest_filter=x" or "GTEST_FILTER=x"
};

struct Settings {
    std::optional<Setting> filter;
    std::optional<Setting> repeat;
    std::optional<Setting> output;
    // Switches that end the process on a failed case (an abort, a trap, an
    // uncaught exception) or on a missing listener, before the report and
    // with the sandbox left behind.
    std::optional<Setting> throw_on_failure;
    std::optional<Setting> break_on_failure;
    std::optional<Setting> catch_exceptions;
    std::optional<Setting> stream_result_to;
    bool list_tests = false;
};

void apply(const Flag& flag, std::string source, Settings& settings) {
    const std::pair<const char*, std::optional<Setting>*> kept[] = {
        {"filter", &settings.filter},
        {"repeat", &settings.repeat},
        {"output", &settings.output},
        {"throw_on_failure", &settings.throw_on_failure},
        {"break_on_failure", &settings.break_on_failure},
        {"catch_exceptions", &settings.catch_exceptions},
        {"stream_result_to", &settings.stream_result_to},
    };
    for (const auto& [name, setting] : kept) {
        if (flag.name == name) *setting = Setting{flag.value, source};
    }
    if (flag.name == "list_tests") settings.list_tests = bool_value(flag.value);
}

// GoogleTest's death-test children get this flag from GoogleTest itself;
// given by hand it aborts at start, even for --help and listing.
std::string own_flag_problem(const Flag& flag, const std::string& source) {
    if (flag.name != "internal_run_death_test") return {};
    return source + " is GoogleTest's own flag for its death-test children, and this suite has none";
}

// GoogleTest applies each non-empty line of the file as a flag and shows its
// help for any other line. The lines are appended to `handed_on`, so
// GoogleTest never reads the file: a pipe is read once, and what runs is
// what was judged.
std::string apply_flag_file(const std::string& path, Settings& settings, std::vector<std::string>& handed_on) {
    const auto refused = [&](std::error_code error) {
        return "cannot read the flag file of --gtest_flagfile=" + shown(path) + ": " + error_text(error);
    };
    const fs::path file = path_of_text(path);
    std::error_code error;
    const fs::file_status status = fs::status(file, error);
    if (error) return refused(error);
    // A directory opens on some systems and then reads as nothing.
    if (fs::is_directory(status)) return refused(std::make_error_code(std::errc::is_a_directory));
    errno = 0;
    std::ifstream in(file, std::ios::binary);
    if (!in) return refused(opening_error());
    std::string text;
    char buffer[4096];
    while (text.size() <= kMaxFlagFileBytes && in.read(buffer, sizeof buffer).gcount() > 0) {
        text.append(buffer, static_cast<std::size_t>(in.gcount()));
    }
    if (in.bad()) return refused(std::make_error_code(std::errc::io_error));
    if (text.size() > kMaxFlagFileBytes) {
        return "the flag file of --gtest_flagfile=" + shown(path) + " is longer than " +
               std::to_string(kMaxFlagFileBytes) + " bytes";
    }
    std::istringstream lines(text);
    int number = 0;
    for (std::string line; std::getline(lines, line);) {
        ++number;
        if (line.empty()) continue;
        const std::string where = "line " + std::to_string(number) + " of the flag file " + shown(path);
        const Flag flag = starts_with(line, "--gtest_") ? parse_flag(line) : Flag{{}, {}, "not a GoogleTest flag"};
        if (!flag.error.empty() || flag.name == "flagfile") return where + " is not a GoogleTest flag: " + shown(line);
        // GoogleTest would stop reading the line there and take another value.
        if (line.find('\0') != std::string::npos) return where + " holds a NUL byte: " + shown(line);
        const std::string source = shown(line) + " (from " + shown(path) + ")";
        if (std::string problem = own_flag_problem(flag, source); !problem.empty()) return problem;
        apply(flag, source, settings);
        handed_on.push_back(line);
    }
    return {};
}

// ---- files GoogleTest writes once the cases ran ---------------------------------

// Empty when files can be made in `dir`, or in the directories GoogleTest
// would create for it. Judged by making and removing a directory in the
// nearest one that exists: permission bits say nothing for root, on
// Windows, or on special file systems.
std::string directory_problem(const fs::path& dir, bool may_create) {
    fs::path probe = dir.empty() ? fs::path(".") : dir;
    for (;;) {
        std::error_code error;
        const fs::file_status status = fs::status(probe, error);
        if (!error && status.type() != fs::file_type::not_found) {
            if (!fs::is_directory(status)) return text_of_path(probe) + " is not a directory";
            return probe_directory(probe);
        }
        if (!is_missing(status, error) || !may_create || probe == ".") {
            return text_of_path(probe) + ": " +
                   error_text(error ? error : std::make_error_code(std::errc::no_such_file_or_directory));
        }
        const fs::path parent = probe.parent_path();
        probe = parent.empty() || parent == probe ? fs::path(".") : parent;
    }
}

// Empty when GoogleTest could create or truncate `file`.
std::string file_problem(const fs::path& file, bool may_create_dirs) {
    std::error_code error;
    const fs::file_status status = fs::status(file, error);
    if (!is_missing(status, error)) {
        if (error) return text_of_path(file) + ": " + error_text(error);
        if (fs::is_directory(status)) return text_of_path(file) + " is a directory";
        // A pipe or device is taken as it is: opening one to try it may
        // wait for a reader.
        if (!fs::is_regular_file(status)) return {};
        // Opened for appending: the bytes stay as they are.
        errno = 0;
        std::ofstream out(file, std::ios::binary | std::ios::app);
        if (!out) return text_of_path(file) + ": " + error_text(opening_error());
        return {};
    }
    // A dangling link: the file is made where the link points, and no
    // directory is made on the way there.
    fs::path target = file;
    for (int hops = 0;; ++hops) {
        std::error_code link_error;
        if (!fs::is_symlink(fs::symlink_status(target, link_error)) || link_error) break;
        if (hops == 40) {
            return text_of_path(file) + ": " + error_text(std::make_error_code(std::errc::too_many_symbolic_link_levels));
        }
        const fs::path next = fs::read_symlink(target, link_error);
        if (link_error) return text_of_path(target) + ": " + error_text(link_error);
        target = next.is_absolute() ? next : target.parent_path() / next;
    }
    if (target == file) return directory_problem(file.parent_path(), may_create_dirs);
    const std::string problem = directory_problem(target.parent_path(), false);
    return problem.empty() ? problem
                           : text_of_path(file) + " is a link to " + text_of_path(target) + ", and " + problem;
}

std::string output_problem(const Setting& output) {
    const std::string& value = output.value;
    if (value.empty()) return {};
    const auto colon = value.find(':');
    const std::string format = value.substr(0, colon);
    if (format != "xml" && format != "json") {
        return "unknown report format in " + output.source + " (use xml[:path] or json[:path])";
    }
    std::string problem;
    if (colon == std::string::npos) {
        problem = file_problem(path_of_text("test_detail." + format), false);
    } else {
        const std::string path = value.substr(colon + 1);
        // A trailing separator names a directory that GoogleTest fills.
        const bool is_dir = path.empty() || path.back() == '/' || path.back() == fs::path::preferred_separator;
        problem = is_dir ? directory_problem(path_of_text(path), true) : file_problem(path_of_text(path), true);
    }
    if (problem.empty()) return {};
    return "cannot write the report of " + output.source + ": " + shown(problem);
}

bool is_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Every variable the linked GoogleTest reads: one per flag, and its own.
std::vector<std::string> googletest_variables() {
    std::vector<std::string> names = {"GTEST_TOTAL_SHARDS",   "GTEST_SHARD_INDEX",
                                      "GTEST_SHARD_STATUS_FILE", "GTEST_INSTALL_FAILURE_SIGNAL_HANDLER",
                                      "TESTBRIDGE_TEST_ONLY", "TESTBRIDGE_TEST_RUNNER_FAIL_FAST",
                                      "XML_OUTPUT_FILE",      "TEST_PREMATURE_EXIT_FILE"};
    for (const FlagSpec& flag : kFlags) {
        std::string name = "GTEST_";
        for (const char c : flag.name) name += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        names.push_back(std::move(name));
    }
    return names;
}

// One line for text that GoogleTest would read through a code page other
// than UTF-8.
std::string code_page_problem(const std::string& source, unsigned code_page) {
    return source + " is refused: GoogleTest reads it in the ANSI code page " + std::to_string(code_page) +
           " here, not as UTF-8, so it would not read what was given (non-ASCII text needs Windows 10 1903 or later)";
}

// Edits (a swap of two neighbours counts as one) from `word` to the nearest
// stretch of `name`: a misspelt word is a near copy of part of a case name,
// not of the whole.
std::size_t distance_within(std::string_view word, std::string_view name) {
    const std::size_t columns = name.size() + 1;
    // Row 0 is all zeros: the stretch may start anywhere.
    std::vector<std::size_t> d((word.size() + 1) * columns, 0);
    const auto at = [&](std::size_t i, std::size_t j) -> std::size_t& { return d[i * columns + j]; };
    for (std::size_t i = 1; i <= word.size(); ++i) {
        at(i, 0) = i;
        for (std::size_t j = 1; j <= name.size(); ++j) {
            at(i, j) = std::min({at(i - 1, j) + 1, at(i, j - 1) + 1,
                                 at(i - 1, j - 1) + (word[i - 1] == name[j - 1] ? 0 : 1)});
            if (i > 1 && j > 1 && word[i - 1] == name[j - 2] && word[i - 2] == name[j - 1]) {
                at(i, j) = std::min(at(i, j), at(i - 2, j - 2) + 1);
            }
        }
    }
    const std::size_t* last = &at(word.size(), 0);
    return *std::min_element(last, last + columns);
}

}  // namespace

std::vector<std::string> nearest_case_names(std::string_view word, std::span<const std::string> full_names) {
    // Case names are lower case; a word typed in capitals is near its case.
    // A longer word is near nothing, and would cost its length times each name.
    std::string lower(word.substr(0, 200));
    for (char& c : lower) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    std::vector<std::size_t> distances;
    for (const std::string& name : full_names) distances.push_back(distance_within(lower, name));
    std::vector<std::string> nearest;
    if (distances.empty()) return nearest;
    const std::size_t best = *std::min_element(distances.begin(), distances.end());
    for (std::size_t i = 0; i < full_names.size(); ++i) {
        if (distances[i] == best) nearest.push_back(full_names[i]);
    }
    return nearest;
}

namespace {

std::string nearest_names_text(std::string_view word, std::span<const std::string> full_names) {
    constexpr std::size_t kShown = 3;
    const std::vector<std::string> nearest = nearest_case_names(word, full_names);
    std::string text;
    for (std::size_t i = 0; i < nearest.size() && i < kShown; ++i) text += (i == 0 ? "" : ", ") + nearest[i];
    if (nearest.size() > kShown) text += " and " + std::to_string(nearest.size() - kShown) + " more";
    return text;
}

}  // namespace

// ---- public --------------------------------------------------------------------

std::span<const FlagSpec> googletest_flags() { return kFlags; }

std::span<const std::string_view> googletest_unlisted_flags() { return kUnlistedFlags; }

NarrowText process_narrow_text() { return {platform::narrow_code_page(), platform::given_arguments()}; }

EnvLookup process_env() {
    // UTF-16 turned to UTF-8 on Windows, where getenv gives the ANSI code page.
    return [](const std::string& name) { return platform::env_var(name); };
}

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
            result.error = "unknown GoogleTest flag or bad value: " + shown(arg);
            return result;
        }
        if (arg.empty() || arg[0] == '-') {
            result.error = "unknown option: " + (arg.empty() ? std::string("(empty argument)") : shown(arg));
            return result;
        }
        // A '-' would start GoogleTest's negative patterns and ':' would
        // split the pattern; no case name holds either.
        if (arg.find_first_of("-:") != std::string::npos) {
            result.error = "no case name contains '-' or ':' (names use '_'): " + shown(arg);
            return result;
        }
        result.words.push_back(arg);
    }
    return result;
}

std::string filter_for_words(const std::vector<std::string>& words) {
    std::string filter;
    for (const auto& word : words) {
        if (!filter.empty()) filter += ':';
        // '*' and '?' keep their pattern meaning, as a user typing them expects.
        filter += "*" + word + "*";
    }
    return filter;
}

namespace {

// GoogleTest's glob: '*' any run, '?' any one character.
bool glob_matches(std::string_view pattern, std::string_view name) {
    std::size_t p = 0;
    std::size_t n = 0;
    std::size_t star = std::string_view::npos;
    std::size_t resume = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = n;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

bool any_pattern_matches(std::string_view patterns, std::string_view name) {
    for (;;) {
        const auto colon = patterns.find(':');
        if (glob_matches(patterns.substr(0, colon), name)) return true;
        if (colon == std::string_view::npos) return false;
        patterns.remove_prefix(colon + 1);
    }
}

}  // namespace

bool filter_matches(std::string_view filter, std::string_view full_name) {
    const auto dash = filter.find('-');
    if (dash == std::string_view::npos) return any_pattern_matches(filter, full_name);
    std::string_view positive = filter.substr(0, dash);
    if (positive.empty()) positive = "*";
    return any_pattern_matches(positive, full_name) && !any_pattern_matches(filter.substr(dash + 1), full_name);
}

GateResult check_command_line(const std::vector<std::string>& raw_args, const EnvLookup& env,
                              std::span<const std::string> full_names, const NarrowText& narrow) {
    GateResult result;
    const std::vector<std::string> args = normalise_help_args(raw_args);
    result.gtest_args.push_back(args.empty() ? std::string("golden_live") : args.front());
    const auto refuse = [&](std::string error, bool show_usage) {
        result.error = std::move(error);
        result.show_usage = show_usage;
        return result;
    };
    // argv came through the code page too: "Ж" may have become "?", so the
    // arguments as given are judged as well.
    const bool lossy = narrow.code_page && *narrow.code_page != platform::kUtf8CodePage;
    if (lossy) {
        for (const auto* list : {&narrow.given_args, &args}) {
            for (std::size_t i = list == &args ? 1 : 0; i < list->size(); ++i) {
                if (!is_ascii((*list)[i])) return refuse(code_page_problem(shown((*list)[i]), *narrow.code_page), false);
            }
        }
    }

    Settings settings;
    std::vector<std::string> leftovers;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (is_help_arg(arg)) {
            result.help = true;
            result.gtest_args.push_back("--help");
            continue;
        }
        if (!starts_with(arg, "--gtest_")) {
            leftovers.push_back(arg);
            continue;
        }
        const Flag flag = parse_flag(arg);
        if (!flag.error.empty()) return refuse(flag.error, true);
        if (std::string problem = own_flag_problem(flag, shown(arg)); !problem.empty()) return refuse(problem, false);
        if (flag.name == "flagfile") {
            std::string error = apply_flag_file(flag.value, settings, result.gtest_args);
            if (!error.empty()) return refuse(error, false);
        } else {
            apply(flag, shown(arg), settings);
            result.gtest_args.push_back(arg);
        }
    }
    if (lossy) {
        for (std::size_t i = 1; i < result.gtest_args.size(); ++i) {
            if (!is_ascii(result.gtest_args[i])) {
                return refuse(code_page_problem(shown(result.gtest_args[i]) + " (from a flag file)", *narrow.code_page),
                              false);
            }
        }
    }
    const HarnessArgs words = classify_leftover_args(leftovers);
    if (!words.error.empty()) return refuse(words.error, true);
    // GoogleTest connects at start, and aborts at exit when nothing listened,
    // even after its help.
    if (!settings.stream_result_to) {
        if (const auto value = env("GTEST_STREAM_RESULT_TO")) {
            settings.stream_result_to = Setting{*value, "GTEST_STREAM_RESULT_TO=" + shown(*value)};
        }
    }
    if (settings.stream_result_to && !settings.stream_result_to->value.empty()) {
        return refuse(settings.stream_result_to->source +
                          " is refused: GoogleTest aborts when nothing listens there; use --gtest_output",
                      false);
    }
    if (result.help) return result;
    result.list_only = settings.list_tests;
    if (lossy) {
        for (const std::string& name : googletest_variables()) {
            const auto value = env(name);
            if (value && !is_ascii(*value)) {
                return refuse(code_page_problem(name + "=" + shown(*value), *narrow.code_page), false);
            }
        }
    }

    // What GoogleTest falls back on for flags the command line left out.
    const auto from_env = [&](std::optional<Setting>& setting, const std::string& name, const std::string& prefix) {
        if (setting) return;
        if (const auto value = env(name)) setting = Setting{prefix + *value, name + "=" + shown(*value)};
    };
    from_env(settings.filter, "GTEST_FILTER", "");
    from_env(settings.filter, "TESTBRIDGE_TEST_ONLY", "");
    from_env(settings.repeat, "GTEST_REPEAT", "");
    from_env(settings.output, "GTEST_OUTPUT", "");
    from_env(settings.output, "XML_OUTPUT_FILE", "xml:");
    from_env(settings.throw_on_failure, "GTEST_THROW_ON_FAILURE", "");
    from_env(settings.break_on_failure, "GTEST_BREAK_ON_FAILURE", "");
    from_env(settings.catch_exceptions, "GTEST_CATCH_EXCEPTIONS", "");
    // GoogleTest warns and uses its default for these: a typo would pass.
    for (const char* name : {"GTEST_REPEAT", "GTEST_RANDOM_SEED", "GTEST_STACK_TRACE_DEPTH"}) {
        const auto value = env(name);
        if (value && !parse_int32(*value)) {
            return refuse(std::string(name) + " must be a 32-bit integer, got '" + shown(*value) + "'" +
                              int32_range_note(*value),
                          false);
        }
    }

    // A flag's value reads as GoogleTest reads it there; a variable's as
    // GoogleTest reads a variable.
    const auto is_on = [](const Setting& setting) {
        return starts_with(setting.source, "GTEST_") ? env_bool_value(setting.value) : bool_value(setting.value);
    };
    if (settings.throw_on_failure && is_on(*settings.throw_on_failure)) {
        return refuse(settings.throw_on_failure->source +
                          " is refused: a failed case would end the suite with an uncaught exception, before its "
                          "report and with its sandbox left",
                      false);
    }
    if (settings.break_on_failure && is_on(*settings.break_on_failure)) {
        return refuse(settings.break_on_failure->source +
                          " is refused: a failed case would end the suite with a trap outside a debugger, before "
                          "its report and with its sandbox left",
                      false);
    }
    if (settings.catch_exceptions && !is_on(*settings.catch_exceptions)) {
        return refuse(settings.catch_exceptions->source +
                          " is refused: a case that cannot start its tool reports it by an exception, which would "
                          "then end the suite with an abort",
                      false);
    }
    // Sharding: GoogleTest exits 1 on these, with -1 standing for unset.
    const auto shard_value = [&](const char* name) -> std::optional<std::int32_t> {
        const auto value = env(name);
        if (!value) return -1;
        return parse_int32(*value);
    };
    const auto total = shard_value("GTEST_TOTAL_SHARDS");
    const auto index = shard_value("GTEST_SHARD_INDEX");
    for (const auto& [parsed, name] : {std::pair{&total, "GTEST_TOTAL_SHARDS"}, std::pair{&index, "GTEST_SHARD_INDEX"}}) {
        if (*parsed) continue;
        const std::string value = *env(name);
        return refuse(std::string(name) + " must be a 32-bit integer, got '" + shown(value) + "'" +
                          int32_range_note(value),
                      false);
    }
    if ((*total == -1) != (*index == -1)) {
        return refuse("GTEST_TOTAL_SHARDS and GTEST_SHARD_INDEX must be set together (got " +
                          std::string(*total == -1 ? "only GTEST_SHARD_INDEX" : "only GTEST_TOTAL_SHARDS") + ")",
                      false);
    }
    if (*total != -1 && (*index < 0 || *index >= *total)) {
        return refuse("GTEST_SHARD_INDEX=" + std::to_string(*index) + " must be at least 0 and below GTEST_TOTAL_SHARDS=" +
                          std::to_string(*total),
                      false);
    }

    // Selection. A shard left without cases because there are more shards
    // than cases is no typo and passes; a filter that matches nothing at all
    // fails in every shard.
    const auto selects_any = [&](const std::string& filter) {
        return std::any_of(full_names.begin(), full_names.end(),
                           [&](const std::string& name) { return filter_matches(filter, name); });
    };
    if (!words.words.empty()) {
        if (settings.filter && settings.filter->value != "*") {
            return refuse("bare words cannot be combined with " + settings.filter->source, true);
        }
        result.word_filter = filter_for_words(words.words);
        // Each word on its own: a misspelt one beside a good one would
        // otherwise drop out unseen.
        std::string unmatched;
        for (const std::string& word : words.words) {
            if (selects_any(filter_for_words({word}))) continue;
            unmatched += (unmatched.empty() ? "no case matches '" : "; nor '") + shown(word) + "' (nearest: " +
                         nearest_names_text(word, full_names) + ")";
        }
        if (!unmatched.empty()) return refuse(unmatched, false);
    } else if (settings.filter && !selects_any(settings.filter->value)) {
        return refuse("no case matches " + settings.filter->source, false);
    }
    if (!result.list_only && settings.repeat && parse_int32(settings.repeat->value) == 0) {
        return refuse("no case runs: " + settings.repeat->source, false);
    }

    if (settings.output) {
        if (std::string problem = output_problem(*settings.output); !problem.empty()) return refuse(problem, false);
    }
    if (const auto status_file = env("GTEST_SHARD_STATUS_FILE")) {
        if (status_file->empty()) return refuse("GTEST_SHARD_STATUS_FILE is set but empty", false);
        if (std::string problem = file_problem(path_of_text(*status_file), false); !problem.empty()) {
            return refuse("cannot write GTEST_SHARD_STATUS_FILE: " + shown(problem), false);
        }
    }
    // GoogleTest writes "0" there as it starts, listing too, through a file
    // it never checks it could open: a crash (SIGSEGV) before any case.
    // Empty, GoogleTest reads it as unset.
    if (const auto premature = env("TEST_PREMATURE_EXIT_FILE"); premature && !premature->empty()) {
        if (std::string problem = file_problem(path_of_text(*premature), false); !problem.empty()) {
            return refuse("cannot write TEST_PREMATURE_EXIT_FILE: " + shown(problem), false);
        }
    }
    return result;
}

}  // namespace golden_live
