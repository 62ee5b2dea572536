/*
 * Turns the argument words into one Outcome and prints nothing itself: help goes to out with exit
 * code 0, usage errors to err with exit code 2. run_cli wraps dispatch, which answers the
 * top-level words and hands whatever follows "live" to dispatch_live. That finds a row in the
 * live_commands table, has parse_args check the remaining words against the row's options and
 * operands, and calls the row's run function. The run functions index operands without counting
 * them, so they depend on parse_args having succeeded first.
 */
#include "yarv/cli.hpp"

#include "yarv/commands.hpp"
#include "yarv/pulse.hpp"
#include "yarv/usage_texts.hpp"

#include <array>
#include <exception>
#include <map>
#include <set>
#include <string_view>
#include <variant>
#include <vector>

namespace yarv {
namespace {

struct OptionShape {
    // Includes the leading dashes, as in "--all", because it is compared with the typed word
    // directly.
    std::string_view name;
    // Empty for a flag.
    std::string_view value_name;
};

// Holds copies of the words, so it does not depend on the argument span. When help is set the rest
// may be incomplete, because parsing stopped there.
struct ParsedArgs {
    bool help = false;
    // std::less<> allows lookups by literal or string_view without building a std::string.
    std::set<std::string, std::less<>> flags;
    std::map<std::string, std::string, std::less<>> values;
    std::vector<std::string> positionals;
};

struct LiveCommand {
    std::string_view name;
    std::string_view usage;
    std::string_view help;
    std::vector<OptionShape> options;
    // Placeholders such as "<SRC>". Their number is the exact operand count, and their text is
    // what the missing-argument message lists.
    std::vector<std::string_view> positionals;
    Outcome (*run)(const ParsedArgs&, const Environment&);
};

Outcome usage_error(std::string_view message, std::string_view usage_line) {
    Outcome outcome;
    outcome.exit_code = 2;
    outcome.err = "error: ";
    outcome.err += message;
    outcome.err += "\n\nUsage: ";
    outcome.err += usage_line;
    outcome.err += "\n\nFor more information, try '--help'.\n";
    return outcome;
}

Outcome help_text(std::string_view text) {
    return Outcome{0, std::string(text), {}};
}

// A lone "-" is an operand, hence the size test; "-5" counts as an option unless it follows "--".
bool looks_like_option(std::string_view arg) {
    return arg.size() > 1 && arg.front() == '-';
}

std::string single_quoted(std::string_view text) {
    // Appended rather than "'" + ...: g++ 12 at -O2 warns (-Wrestrict) on the latter.
    std::string quoted = "'";
    quoted += text;
    quoted += '\'';
    return quoted;
}

// The result points into command.options, so it is valid only while the command lives.
const OptionShape* find_option(const LiveCommand& command, std::string_view name) {
    for (const auto& option : command.options) {
        if (option.name == name) {
            return &option;
        }
    }
    return nullptr;
}

// Left to right; the first error or help request decides. After "--"
// everything is positional, so an operand may begin with '-'.
std::variant<ParsedArgs, Outcome> parse_args(const LiveCommand& command, std::span<const std::string> args) {
    ParsedArgs parsed;
    bool operands_only = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (!operands_only && arg == "--") {
            operands_only = true;
            continue;
        }
        // Returns before operands are counted, so "fork --help" works without any. An error
        // further left still wins: "fork --bad --help" reports --bad.
        if (!operands_only && (arg == "-h" || arg == "--help")) {
            parsed.help = true;
            return parsed;
        }
        if (!operands_only && looks_like_option(arg)) {
            // Splits at the first '=' only: "--resolve=a=b" gives the name "--resolve" and the
            // value "a=b". Without '=' the position is npos and substr keeps the whole word.
            const std::size_t equals = arg.find('=');
            const std::string_view name = std::string_view(arg).substr(0, equals);
            const OptionShape* option = find_option(command, name);
            if (option == nullptr) {
                return usage_error("unexpected argument " + single_quoted(arg) + " found\n\n  tip: to pass " + single_quoted(arg) +
                                       " as a value, use " + single_quoted("-- " + arg),
                                   command.usage);
            }
            const std::string display = option->value_name.empty()
                                            ? single_quoted(name)
                                            : single_quoted(std::string(name) + " <" + std::string(option->value_name) + ">");
            if (option->value_name.empty()) {
                if (equals != std::string::npos) {
                    return usage_error("unexpected value " + single_quoted(arg.substr(equals + 1)) + " for " + display +
                                           " found; no more were expected",
                                       command.usage);
                }
                // emplace inserts nothing when the flag is already there, which is how a repeat is
                // noticed.
                if (!parsed.flags.emplace(name).second) {
                    return usage_error("the argument " + display + " cannot be used multiple times", command.usage);
                }
                continue;
            }
            std::string value;
            // An attached value is taken as it is, even when empty or starting with '-'. A
            // separate one must not look like an option, so "--resolve --all" reports a missing
            // value, while "--resolve=--all" is accepted.
            if (equals != std::string::npos) {
                value = arg.substr(equals + 1);
            } else if (i + 1 < args.size() && !looks_like_option(args[i + 1])) {
                // Advancing i consumes the value, so the loop does not see it again as an operand.
                value = args[++i];
            } else {
                return usage_error("a value is required for " + display + " but none was supplied", command.usage);
            }
            if (!parsed.values.emplace(name, std::move(value)).second) {
                return usage_error("the argument " + display + " cannot be used multiple times", command.usage);
            }
            continue;
        }
        // Checked before storing, so a command that takes no operands refuses the first one.
        if (parsed.positionals.size() == command.positionals.size()) {
            return usage_error("unexpected argument " + single_quoted(arg) + " found", command.usage);
        }
        parsed.positionals.push_back(arg);
    }
    // Lists only what is still missing: "fork a" has one operand of two, so the loop starts at
    // index 1 and names <NEW>.
    if (parsed.positionals.size() < command.positionals.size()) {
        std::string message = "the following required arguments were not provided:";
        for (std::size_t i = parsed.positionals.size(); i < command.positionals.size(); ++i) {
            message += "\n  ";
            message += command.positionals[i];
        }
        return usage_error(message, command.usage);
    }
    return parsed;
}

Outcome run_list(const ParsedArgs& args, const Environment& env) {
    return list_command(args.flags.contains("--all"), env);
}

Outcome run_list_psyches(const ParsedArgs&, const Environment& env) {
    return list_psyches_command(env);
}

// Refuses bad input in two ways, both with exit code 2: text that is not a number gets the full
// usage error, while a number that is too small gets a single line. 59 is refused and 60 goes on
// to the wait.
Outcome run_pulse_wait(const ParsedArgs& args, const Environment&) {
    const std::string& text = args.positionals.at(0);
    const SecondsArgument seconds = parse_seconds(text);
    if (!seconds.value) {
        return usage_error("invalid value " + single_quoted(text) + " for '<SECONDS>': " + std::string(seconds.problem),
                           usage::pulse_wait_line);
    }
    if (*seconds.value < minimum_pulse_seconds) {
        return failure("error: Minimum pulse period is 60 seconds (got " + std::to_string(*seconds.value) + ")\n", 2);
    }
    return pulse_wait_command(*seconds.value);
}

Outcome run_psyche_download(const ParsedArgs& args, const Environment& env) {
    return psyche_download_command(args.positionals.at(0), env);
}

Outcome run_clear_psyche(const ParsedArgs& args, const Environment& env) {
    return clear_psyche_command(args.positionals.at(0), env);
}

Outcome run_fork(const ParsedArgs& args, const Environment& env) {
    return fork_command(args.positionals.at(0), args.positionals.at(1), env);
}

Outcome run_pick_spec(const ParsedArgs& args, const Environment& env) {
    // Stays unset when the option is absent; "--resolve=" gives a set but empty string, which the
    // command can tell apart.
    std::optional<std::string> resolve;
    if (const auto found = args.values.find("--resolve"); found != args.values.end()) {
        resolve = found->second;
    }
    return pick_spec_command(resolve, env);
}

// The single list of live commands: lookup, help and the subcommand list in the error text are all
// served from it. A new row needs its operands declared here, since its run function reads them by
// index.
std::vector<LiveCommand> live_commands() {
    return {
        {"list", usage::list_line, usage::list_help, {{"--all", {}}}, {}, run_list},
        {"list-psyches", usage::list_psyches_line, usage::list_psyches_help, {}, {}, run_list_psyches},
        {"pulse-wait", usage::pulse_wait_line, usage::pulse_wait_help, {}, {"<SECONDS>"}, run_pulse_wait},
        {"psyche-download", usage::psyche_download_line, usage::psyche_download_help, {}, {"<ID>"},
         run_psyche_download},
        {"clear-psyche", usage::clear_psyche_line, usage::clear_psyche_help, {}, {"<ID>"}, run_clear_psyche},
        {"fork", usage::fork_line, usage::fork_help, {}, {"<SRC>", "<NEW>"}, run_fork},
        {"pick-spec", usage::pick_spec_line, usage::pick_spec_help, {{"--resolve", "ID"}}, {}, run_pick_spec},
    };
}

// Exact match only, with no prefixes or abbreviations. The result points into the commands vector.
const LiveCommand* find_command(const std::vector<LiveCommand>& commands, std::string_view name) {
    for (const auto& command : commands) {
        if (command.name == name) {
            return &command;
        }
    }
    return nullptr;
}

std::string command_names(const std::vector<LiveCommand>& commands) {
    std::string names;
    for (const auto& command : commands) {
        names += names.empty() ? "" : ", ";
        names += command.name;
    }
    // "help" is added by hand because dispatch_live handles it without a table row.
    return names + ", help";
}

Outcome dispatch_live(std::span<const std::string> args, const Environment& env) {
    // Must outlive every command pointer below, which point into this vector.
    const std::vector<LiveCommand> commands = live_commands();
    if (args.empty()) {
        return usage_error("'yarv live' requires a subcommand but one was not provided\n  [subcommands: " +
                               command_names(commands) + "]",
                           usage::live_line);
    }
    const std::string& name = args.front();
    if (name == "-h" || name == "--help") {
        return help_text(usage::live_help);
    }
    if (name == "help") {
        if (args.size() == 1) {
            return help_text(usage::live_help);
        }
        // "yarv live help fork" gives the same text as "yarv live fork --help", since both print
        // the row's help.
        const LiveCommand* command = find_command(commands, args[1]);
        if (command == nullptr) {
            return usage_error("unrecognized subcommand " + single_quoted(args[1]), usage::live_line);
        }
        return help_text(command->help);
    }
    // Tested before the lookup so that a mistyped option is reported as an argument, not as an
    // unknown subcommand.
    if (looks_like_option(name)) {
        return usage_error("unexpected argument " + single_quoted(name) + " found", usage::live_line);
    }
    const LiveCommand* command = find_command(commands, name);
    if (command == nullptr) {
        return usage_error("unrecognized subcommand " + single_quoted(name), usage::live_line);
    }
    // args is not empty here, so dropping the command's own name with subspan(1) is within range.
    auto parsed = parse_args(*command, args.subspan(1));
    if (auto* error = std::get_if<Outcome>(&parsed)) {
        return std::move(*error);
    }
    const auto& ready = std::get<ParsedArgs>(parsed);
    // Must come before run: on a help request the operands may be missing, and the run functions'
    // at() would throw.
    if (ready.help) {
        return help_text(command->help);
    }
    return command->run(ready, env);
}

Outcome dispatch(std::span<const std::string> args, const Environment& env) {
    if (args.empty()) {
        return usage_error("'yarv' requires a subcommand but one was not provided\n  [subcommands: live, help]",
                           usage::top_line);
    }
    const std::string& name = args.front();
    if (name == "-h" || name == "--help" || name == "help") {
        // Only the word "help" takes a topic; "yarv --help live" prints the top help.
        if (name == "help" && args.size() > 1 && args[1] == "live") {
            return help_text(usage::live_help);
        }
        return help_text(usage::top_help);
    }
    if (name == "-V" || name == "--version") {
        return help_text(usage::version);
    }
    if (name == "live") {
        return dispatch_live(args.subspan(1), env);
    }
    if (looks_like_option(name)) {
        return usage_error("unexpected argument " + single_quoted(name) + " found", usage::top_line);
    }
    return usage_error("unrecognized subcommand " + single_quoted(name), usage::top_line);
}

}  // namespace

// The one place where exceptions from commands are turned into results: a FileError, for example,
// becomes "error: " plus its what() text, with failure's default exit code 1.
Outcome run_cli(std::span<const std::string> args, const Environment& env) {
    try {
        return dispatch(args, env);
    } catch (const std::exception& e) {
        return failure("error: " + std::string(e.what()) + "\n");
    } catch (...) {
        return failure("error: unexpected failure\n");
    }
}

}  // namespace yarv
