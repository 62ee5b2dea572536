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
        const auto share_end = path.find_first_of("\\/", server_end + 1);
        return path.substr(0, share_end);
    }
    return {};
}

// True when `value` holds a directory part, so it is no name to look up
// on PATH.
bool names_a_path(std::string_view value, PathFlavour flavour) {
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

// `value` (not empty) as an absolute path.
std::string absolute_windows(std::string_view value, std::string_view cwd) {
    const PathFlavour w = PathFlavour::windows;
    if (is_drive_letter(value)) {
        if (value.size() > 2 && is_separator(value[2], w)) return std::string(value);
        // "D:yarv" is relative to the current directory of drive D, which
        // only the OS knows unless it is this one.
        if (is_drive_letter(cwd) && same_letter_ignoring_case(cwd[0], value[0])) {
            return platform::join_path(cwd, value.substr(2), w);
        }
        return std::string(value);
    }
    if (is_separator(value[0], w)) {
        if (value.size() > 1 && is_separator(value[1], w)) return std::string(value);  // \\server\share
        return std::string(windows_root_name(cwd)).append(value);
    }
    return platform::join_path(cwd, value, w);
}

// `path` (not empty) joined to `cwd` unless it is absolute already.
std::string absolute(std::string_view path, std::string_view cwd, PathFlavour flavour) {
    if (flavour == PathFlavour::windows) return absolute_windows(path, cwd);
    return path.front() == '/' ? std::string(path) : platform::join_path(cwd, path, flavour);
}

}  // namespace

fs::path path_of_text(std::string_view text) {
    if constexpr (kWideNames) {
        return fs::path(std::u8string(text.begin(), text.end()));
    } else {
        return fs::path(std::string(text));
    }
}

std::string text_of_path(const fs::path& path) { return platform::path_text(path); }

PathRules host_path_rules(std::optional<std::string> pathext) {
    PathRules rules;
    rules.flavour = platform::host_path_syntax();
    rules.pathext = std::move(pathext);
    rules.runnable = [](const std::string& text) {
        std::error_code ec;
        const fs::file_status status = fs::status(path_of_text(text), ec);
        if (ec || !fs::is_regular_file(status)) return false;
        if constexpr (kWideNames) return true;
        constexpr fs::perms any_exec = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
        return (status.permissions() & any_exec) != fs::perms::none;
    };
    rules.kind = [](const std::string& text) {
        std::error_code ec;
        const fs::file_status status = fs::status(path_of_text(text), ec);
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
    platform::ProgramSearch search;
    search.syntax = flavour;
    search.directory = [&](const std::string& entry) {
        return entry.empty() ? std::string(cwd) : absolute(entry, cwd, flavour);
    };
    search.runnable = rules.runnable;
    const std::vector<std::string> names = platform::program_names(value, flavour, rules.pathext);
    if (std::optional<std::string> found = platform::find_program(names, path_list, search)) return std::move(*found);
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
        const std::string_view fallback = rules.flavour == PathFlavour::posix ? "/bin:/usr/bin" : "";
        choice.given = *value;
        choice.path = locate_tool(*value, cwd, path_list ? std::string_view(*path_list) : fallback, rules);
        const bool bare = !value->empty() && !names_a_path(*value, rules.flavour);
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
    if (rules.flavour == PathFlavour::posix && choice.path.find('\\') != std::string::npos) {
        choice.refusal = "the tool path holds a backslash, which each case writes as '/' in its settings file "
                         "(.claude/settings.json), naming another file: " +
                         path + where + "; give the tool a path without one (a link will do)";
        return choice;
    }
    std::string missing;
    if (value && value->empty()) {
        missing = "YARV_BINARY is set but empty";
    } else if (value && !names_a_path(*value, rules.flavour) && choice.origin == ToolOrigin::yarv_binary) {
        missing = "no runnable " + path + " on PATH" + where;
    } else if (rules.kind) {
        const PathKind kind = rules.kind(choice.path);
        if (kind == PathKind::nothing) missing = "nothing is at " + path + where;
        if (kind == PathKind::directory) missing = path + " is a directory" + where;
    }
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
    const std::string path = choice.path.empty() ? std::string("\"\"") : shown_path(choice.path);
    return "[   TOOL   ] " + path + " (" + origin_text(choice) + ")";
}

}  // namespace golden_live
