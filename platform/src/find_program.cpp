/*
 * Looks for a program along a search path and returns the first candidate the caller's runnable
 * callback accepts. The path list is split into entries, each is optionally mapped by the
 * directory callback, then joined with every name in turn. Syntax is passed in, so nothing here
 * depends on the host.
 */
#include "platform/find_program.hpp"

namespace platform {
namespace {

bool is_separator(char c, PathSyntax syntax) noexcept { return c == '/' || (syntax == PathSyntax::windows && c == '\\'); }

}  // namespace

std::vector<std::string> split_path_list(std::string_view list, PathSyntax syntax, PathQuotes quotes) {
    const bool windows = syntax == PathSyntax::windows;
    // Starting with one entry means an empty list yields one empty string, and "a::b" yields "a",
    // "" and "b".
    std::vector<std::string> entries(1);
    bool quoted = false;
    for (const char c : list) {
        if (windows && c == '"') {
            // The quote itself is always dropped; with enclose, "a;b";c gives a;b and c.
            quoted = quotes == PathQuotes::enclose && !quoted;
        } else if (!quoted && c == (windows ? ';' : ':')) {
            entries.emplace_back();
        } else {
            entries.back() += c;
        }
    }
    return entries;
}

std::string join_path(std::string_view dir, std::string_view name, PathSyntax syntax) {
    std::string joined(dir);
    if (!joined.empty() && !is_separator(joined.back(), syntax)) joined += syntax == PathSyntax::windows ? '\\' : '/';
    return joined.append(name);
}

std::vector<std::string> program_names(std::string_view name, PathSyntax syntax,
                                       const std::optional<std::string>& pathext) {
    if (syntax == PathSyntax::posix) return {std::string(name)};
    std::vector<std::string> names;
    // "yarv.exe" runs as it is; "yarv" only with an extension added.
    if (name.find('.') != std::string_view::npos) names.emplace_back(name);
    for (const std::string& ext :
         split_path_list(pathext && !pathext->empty() ? *pathext : ".COM;.EXE;.BAT;.CMD", PathSyntax::windows)) {
        // With the default list, "yarv" gives yarv.COM first, and "a.b" gives a.b, then a.b.COM.
        if (!ext.empty()) names.push_back(std::string(name) + ext);
    }
    return names;
}

std::optional<std::string> find_program(std::span<const std::string> names, std::string_view path_list,
                                        const ProgramSearch& search) {
    if (!search.runnable) return std::nullopt;
    for (const std::string& entry : split_path_list(path_list, search.syntax, search.quotes)) {
        // Under POSIX an empty entry stays; unmapped, it leaves the bare name, relative to the
        // current directory.
        if (entry.empty() && search.syntax == PathSyntax::windows) continue;
        const std::string dir = search.directory ? search.directory(entry) : entry;
        for (const std::string& name : names) {
            std::string candidate = join_path(dir, name, search.syntax);
            if (search.runnable(candidate)) return candidate;
        }
    }
    return std::nullopt;
}

}  // namespace platform
