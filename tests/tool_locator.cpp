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

std::string join(std::string_view dir, std::string_view rest, PathFlavour flavour) {
    std::string joined(dir);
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
        return std::string(value);
    }
    if (is_separator(value[0], w)) {
        if (value.size() > 1 && is_separator(value[1], w)) return std::string(value);  // \\server\share
        return std::string(windows_root_name(cwd)).append(value);
    }
    return join(cwd, value, w);
}

// `path` (not empty) joined to `cwd` unless it is absolute already.
std::string absolute(std::string_view path, std::string_view cwd, PathFlavour flavour) {
    if (flavour == PathFlavour::windows) return absolute_windows(path, cwd);
    return path.front() == '/' ? std::string(path) : join(cwd, path, flavour);
}

// A PATH entry without its quotes: Windows lets an entry quote a ';'.
std::vector<std::string> split_path_list(std::string_view list, PathFlavour flavour) {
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
    for (const std::string& ext : pathext_list(rules.pathext)) names.push_back(std::string(name) + ext);
    return names;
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
    rules.flavour = kWideNames ? PathFlavour::windows : PathFlavour::posix;
    rules.pathext = std::move(pathext);
    rules.runnable = [](const std::string& text) {
        std::error_code ec;
        const fs::file_status status = fs::status(path_of_text(text), ec);
        if (ec || !fs::is_regular_file(status)) return false;
        if constexpr (kWideNames) return true;
        constexpr fs::perms any_exec = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
        return (status.permissions() & any_exec) != fs::perms::none;
    };
    return rules;
}

std::string locate_tool(std::string_view value, std::string_view cwd, std::string_view path_list,
                        const PathRules& rules) {
    if (value.empty()) return {};
    const PathFlavour flavour = rules.flavour;
    const bool is_path = std::any_of(value.begin(), value.end(), [&](char c) { return is_separator(c, flavour); }) ||
                         (flavour == PathFlavour::windows && is_drive_letter(value));
    // Lexical only: the file need not exist, and a link stays a link.
    if (is_path) return absolute(value, cwd, flavour);
    for (const std::string& entry : split_path_list(path_list, flavour)) {
        if (entry.empty() && flavour == PathFlavour::windows) continue;
        const std::string dir = entry.empty() ? std::string(cwd) : absolute(entry, cwd, flavour);
        for (const std::string& name : candidate_names(value, rules)) {
            std::string candidate = join(dir, name, flavour);
            if (rules.runnable && rules.runnable(candidate)) return candidate;
        }
    }
    return std::string(value);
}

std::string locate_tool(std::string_view value, const fs::path& cwd, std::string_view path_list) {
    return locate_tool(value, text_of_path(cwd), path_list, host_path_rules(std::nullopt));
}

ToolChoice choose_tool(const std::optional<std::string>& value, std::string_view default_tool, std::string_view cwd,
                       const std::optional<std::string>& path_list, const PathRules& rules) {
    if (!value) return {std::string(default_tool), {}};
    const std::string_view fallback = rules.flavour == PathFlavour::posix ? "/bin:/usr/bin" : "";
    ToolChoice choice{locate_tool(*value, cwd, path_list ? std::string_view(*path_list) : fallback, rules), {}};
    if (!platform::is_valid_utf8(*value)) {
        choice.note = "YARV_BINARY is not valid UTF-8; testing the file its bytes name: \"" +
                      escape_bytes(choice.path) + "\"";
    }
    return choice;
}

ToolChoice choose_tool(const std::optional<std::string>& value, std::string_view default_tool, const fs::path& cwd,
                       const std::optional<std::string>& path_list) {
    return choose_tool(value, default_tool, text_of_path(cwd), path_list, host_path_rules(std::nullopt));
}

}  // namespace golden_live
