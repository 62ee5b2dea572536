/*
 * Decides which executable the suite tests and explains the choice in one line. choose_tool takes
 * the default path or passes the given value to locate_tool, which makes a path absolute or
 * searches a PATH list for a bare name; it then sorts problems into a refusal, which ends the run,
 * or a note, which is only printed. The path logic works on text and takes its flavour and file
 * checks from a PathRules value, so either flavour's rules can be applied on any host.
 * host_path_rules supplies the real file system.
 */
#include "tool_locator.hpp"

#include <algorithm>
#include <system_error>
#include <type_traits>
#include <vector>

#include <platform/environment.hpp>
#include <platform/text_view.hpp>

#include "mismatch_report.hpp"

namespace fs = std::filesystem;

namespace golden_live {

namespace {

// Paths hold UTF-16 where the OS keeps names that way.
constexpr bool kWideNames = std::is_same_v<fs::path::value_type, wchar_t>;

bool is_separator(char c, PathFlavour flavour) {
    return c == '/' || (flavour == PathFlavour::windows && c == '\\');
}

bool is_drive_letter(std::string_view text) {
    return text.size() >= 2 && text[1] == ':' &&
           ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'));
}

// Folds ASCII letters only, which is enough for drive letters and does not depend on the locale.
bool same_letter_ignoring_case(char a, char b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(a) == lower(b);
}

// "C:" of "C:\work", "\\server\share" of "\\server\share\work"; empty when
// the path has neither.
std::string_view windows_root_name(std::string_view path) {
    if (is_drive_letter(path)) return path.substr(0, 2);
    if (path.size() > 2 && is_separator(path[0], PathFlavour::windows) &&
        is_separator(path[1], PathFlavour::windows)) {
        const auto server_end = path.find_first_of("\\/", 2);
        if (server_end == std::string_view::npos) return path;
        // For "\\server\share\work" this finds the backslash before "work". When nothing follows
        // the share the search gives npos, and substr then keeps the whole path.
        const auto share_end = path.find_first_of("\\/", server_end + 1);
        return path.substr(0, share_end);
    }
    return {};
}

// True when `value` holds a directory part, so it is no name to look up
// on PATH.
bool names_a_path(std::string_view value, PathFlavour flavour) {
    // "C:yarv" has no separator, yet it names a place on a drive, so it must not be looked up on
    // PATH either.
    return std::any_of(value.begin(), value.end(), [&](char c) { return is_separator(c, flavour); }) ||
           (flavour == PathFlavour::windows && is_drive_letter(value));
}

// A path as one line of a message: backslashes stay as they are (a Windows
// path is full of them), control bytes and bytes that are not UTF-8 are
// escaped, each part between backslashes on its own.
std::string shown_path(std::string_view path) {
    std::string shown;
    for (;;) {
        const auto slash = path.find('\\');
        shown += escape_bytes(path.substr(0, slash));
        if (slash == std::string_view::npos) return shown;
        shown += '\\';
        path.remove_prefix(slash + 1);
    }
}

std::string join(std::string_view dir, std::string_view rest, PathFlavour flavour) {
    std::string joined(dir);
    // Adds a separator only where one is needed: "/" and "yarv" give "/yarv", not "//yarv". An
    // empty `dir` gives `rest` alone, which stays relative.
    if (!joined.empty() && !is_separator(joined.back(), flavour)) joined += flavour == PathFlavour::windows ? '\\' : '/';
    return joined.append(rest);
}

// `value` (not empty) as an absolute path.
std::string absolute_windows(std::string_view value, std::string_view cwd) {
    const PathFlavour w = PathFlavour::windows;
    if (is_drive_letter(value)) {
        if (value.size() > 2 && is_separator(value[2], w)) return std::string(value);
        // "D:yarv" is relative to the current directory of drive D, which
        // only the OS knows unless it is this one.
        if (is_drive_letter(cwd) && same_letter_ignoring_case(cwd[0], value[0])) return join(cwd, value.substr(2), w);
        // On another drive than the current one the value is returned as given, still relative to
        // that drive.
        return std::string(value);
    }
    if (is_separator(value[0], w)) {
        if (value.size() > 1 && is_separator(value[1], w)) return std::string(value);  // \\server\share
        // A single leading separator is relative to the current drive or share: "\tools\yarv"
        // under "C:\work" becomes "C:\tools\yarv".
        return std::string(windows_root_name(cwd)).append(value);
    }
    return join(cwd, value, w);
}

// `path` (not empty) joined to `cwd` unless it is absolute already.
std::string absolute(std::string_view path, std::string_view cwd, PathFlavour flavour) {
    if (flavour == PathFlavour::windows) return absolute_windows(path, cwd);
    // front() needs a path that is not empty; locate_tool handles empty values and empty PATH
    // entries before it calls this. Nothing is normalised, so "./yarv" under "/work" becomes
    // "/work/./yarv".
    return path.front() == '/' ? std::string(path) : join(cwd, path, flavour);
}

// A PATH entry without its quotes: Windows lets an entry quote a ';'.
std::vector<std::string> split_path_list(std::string_view list, PathFlavour flavour) {
    // Starts with one entry, so an empty list yields one empty entry, not none, and "a::b" yields
    // "a", "" and "b". Callers decide what an empty entry means.
    std::vector<std::string> entries(1);
    bool quoted = false;
    for (const char c : list) {
        if (flavour == PathFlavour::windows && c == '"') {
            quoted = !quoted;
        } else if (!quoted && c == (flavour == PathFlavour::windows ? ';' : ':')) {
            entries.emplace_back();
        } else {
            entries.back() += c;
        }
    }
    return entries;
}

std::vector<std::string> pathext_list(const std::optional<std::string>& pathext) {
    std::vector<std::string> list;
    for (std::string& ext : split_path_list(pathext && !pathext->empty() ? *pathext : ".COM;.EXE;.BAT;.CMD",
                                            PathFlavour::windows)) {
        // An empty extension, as from a trailing ';', would make candidate_names offer the bare
        // name without an extension.
        if (!ext.empty()) list.push_back(std::move(ext));
    }
    return list;
}

// The names a bare `name` may stand for in one directory, in the order tried.
std::vector<std::string> candidate_names(std::string_view name, const PathRules& rules) {
    if (rules.flavour == PathFlavour::posix) return {std::string(name)};
    std::vector<std::string> names;
    // "yarv.exe" runs as it is; "yarv" only with an extension added.
    if (name.find('.') != std::string_view::npos) names.emplace_back(name);
    // A name with a dot gets the extensions too, after the name itself: "yarv.exe" is tried first,
    // then "yarv.exe.COM" and so on.
    for (const std::string& ext : pathext_list(rules.pathext)) names.push_back(std::string(name) + ext);
    return names;
}

}  // namespace

fs::path path_of_text(std::string_view text) {
    if constexpr (kWideNames) {
        // A u8string tells the path that the bytes are UTF-8; from a plain string Windows would
        // convert them by the active code page.
        return fs::path(std::u8string(text.begin(), text.end()));
    } else {
        return fs::path(std::string(text));
    }
}

std::string text_of_path(const fs::path& path) { return platform::path_text(path); }

PathRules host_path_rules(std::optional<std::string> pathext) {
    PathRules rules;
    rules.flavour = kWideNames ? PathFlavour::windows : PathFlavour::posix;
    rules.pathext = std::move(pathext);
    rules.runnable = [](const std::string& text) {
        std::error_code ec;
        const fs::file_status status = fs::status(path_of_text(text), ec);
        // Directories usually carry execute bits as well, so the file type has to be tested before
        // the permissions. status() follows links, so a link to an executable counts.
        if (ec || !fs::is_regular_file(status)) return false;
        if constexpr (kWideNames) return true;
        constexpr fs::perms any_exec = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
        return (status.permissions() & any_exec) != fs::perms::none;
    };
    rules.kind = [](const std::string& text) {
        std::error_code ec;
        const fs::file_status status = fs::status(path_of_text(text), ec);
        // Tested before `ec`, because a missing file may also set the error code. Other failures,
        // such as a denied lookup, end as `other` and are not reported as a missing tool.
        if (status.type() == fs::file_type::not_found) return PathKind::nothing;
        return !ec && fs::is_directory(status) ? PathKind::directory : PathKind::other;
    };
    return rules;
}

std::string locate_tool(std::string_view value, std::string_view cwd, std::string_view path_list,
                        const PathRules& rules) {
    if (value.empty()) return {};
    const PathFlavour flavour = rules.flavour;
    // Lexical only: the file need not exist, and a link stays a link.
    if (names_a_path(value, flavour)) return absolute(value, cwd, flavour);
    for (const std::string& entry : split_path_list(path_list, flavour)) {
        // In a POSIX PATH an empty entry means the current directory, which the next line
        // supplies; under Windows rules it is skipped.
        if (entry.empty() && flavour == PathFlavour::windows) continue;
        const std::string dir = entry.empty() ? std::string(cwd) : absolute(entry, cwd, flavour);
        // Directories are the outer loop, so an earlier directory wins over an earlier extension:
        // yarv.CMD in the first entry beats yarv.EXE in the second.
        for (const std::string& name : candidate_names(value, rules)) {
            std::string candidate = join(dir, name, flavour);
            if (rules.runnable && rules.runnable(candidate)) return candidate;
        }
    }
    // Returning the bare name unchanged is how a failed search is reported; choose_tool compares
    // the result with the value to detect it.
    return std::string(value);
}

std::string locate_tool(std::string_view value, const fs::path& cwd, std::string_view path_list) {
    return locate_tool(value, text_of_path(cwd), path_list, host_path_rules(std::nullopt));
}

ToolChoice choose_tool(const std::optional<std::string>& value, std::string_view default_tool, std::string_view cwd,
                       const std::optional<std::string>& path_list, const PathRules& rules) {
    ToolChoice choice;
    if (!value) {
        choice.path = default_tool;
    } else {
        // Used only when PATH is unset. A PATH that is set but empty is passed on as it is, and
        // under POSIX rules that searches the current directory.
        const std::string_view fallback = rules.flavour == PathFlavour::posix ? "/bin:/usr/bin" : "";
        choice.given = *value;
        choice.path = locate_tool(*value, cwd, path_list ? std::string_view(*path_list) : fallback, rules);
        const bool bare = !value->empty() && !names_a_path(*value, rules.flavour);
        // "yarv" found as "/usr/bin/yarv" differs from the value and becomes path_search; not
        // found, it stays "yarv" and keeps yarv_binary, which the check for a missing tool below
        // relies on.
        choice.origin = bare && choice.path != *value ? ToolOrigin::path_search : ToolOrigin::yarv_binary;
    }
    const std::string where = " (" + origin_text(choice) + ")";
    const std::string path = "\"" + shown_path(choice.path) + "\"";
    if (!platform::is_valid_utf8(choice.path)) {
        choice.refusal = "the tool path is not valid UTF-8, and each case names the tool in the JSON of its settings "
                         "file (.claude/settings.json), which cannot hold such bytes: " +
                         path + where + "; give the tool a UTF-8 path (a link will do)";
        return choice;
    }
    // Limited to POSIX rules, where a backslash is an ordinary character in a name; under Windows
    // rules it is a separator.
    if (rules.flavour == PathFlavour::posix && choice.path.find('\\') != std::string::npos) {
        choice.refusal = "the tool path holds a backslash, which each case writes as '/' in its settings file "
                         "(.claude/settings.json), naming another file: " +
                         path + where + "; give the tool a path without one (a link will do)";
        return choice;
    }
    std::string missing;
    // The order matters: an empty value and a failed search are settled first, so that `kind` is
    // not asked about an empty path or about a bare name, which the file system would resolve
    // against the current directory.
    if (value && value->empty()) {
        missing = "YARV_BINARY is set but empty";
    } else if (value && !names_a_path(*value, rules.flavour) && choice.origin == ToolOrigin::yarv_binary) {
        missing = "no runnable " + path + " on PATH" + where;
    } else if (rules.kind) {
        // A file that exists but has no execute bit is `other` and gets no note here.
        const PathKind kind = rules.kind(choice.path);
        if (kind == PathKind::nothing) missing = "nothing is at " + path + where;
        if (kind == PathKind::directory) missing = path + " is a directory" + where;
    }
    // Only a note, unlike the refusals above: suite_main prints it and still runs the cases.
    if (!missing.empty()) choice.note = "no tool to test: " + missing + "; every case fails to start it";
    return choice;
}

ToolChoice choose_tool(const std::optional<std::string>& value, std::string_view default_tool, const fs::path& cwd,
                       const std::optional<std::string>& path_list) {
    return choose_tool(value, default_tool, text_of_path(cwd), path_list, host_path_rules(std::nullopt));
}

std::string origin_text(const ToolChoice& choice) {
    switch (choice.origin) {
        case ToolOrigin::built: return "the yarv built with the suite";
        case ToolOrigin::yarv_binary: return "YARV_BINARY";
        case ToolOrigin::path_search: return "YARV_BINARY=" + shown_path(choice.given) + ", found on PATH";
    }
    return {};
}

std::string tool_line(const ToolChoice& choice) {
    // An empty path is shown as a pair of quotes, so the line does not seem to lack its path.
    const std::string path = choice.path.empty() ? std::string("\"\"") : shown_path(choice.path);
    return "[   TOOL   ] " + path + " (" + origin_text(choice) + ")";
}

}  // namespace golden_live
