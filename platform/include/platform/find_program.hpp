// Finding a program by its bare name in the directories of a PATH-style list.
//
// Text in, text out (UTF-8 on Windows, bytes on POSIX), and the file check
// is the caller's: both rules can be tested on any OS.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class PathSyntax {
    // '/' separates; a list is ':'-separated and an empty entry is the
    // current directory.
    posix,
    // '\' or '/' separate; a list is ';'-separated and an empty entry is
    // skipped.
    windows,
};

// How quotes in a Windows list are read.
enum class PathQuotes {
    // A quoted ';' belongs to its entry; the quotes themselves are dropped.
    enclose,
    // Every ';' separates; quotes are dropped from each entry.
    strip,
};

// The rules of this OS.
PathSyntax host_path_syntax() noexcept;

// The entries of `list`, in order, empty ones kept.
std::vector<std::string> split_path_list(std::string_view list, PathSyntax syntax,
                                         PathQuotes quotes = PathQuotes::enclose);

// `dir` and `name` with one separator between them ('\' on Windows); an
// empty `dir` adds none.
std::string join_path(std::string_view dir, std::string_view name, PathSyntax syntax);

// The names a bare `name` stands for in one directory, in the order tried:
// on POSIX the name itself; on Windows the name when it has an extension,
// then the name with each extension of `pathext` (unset or empty:
// ".COM;.EXE;.BAT;.CMD"), so that `yarv` finds `yarv.exe`.
std::vector<std::string> program_names(std::string_view name, PathSyntax syntax,
                                       const std::optional<std::string>& pathext);

struct ProgramSearch {
    PathSyntax syntax = PathSyntax::posix;
    PathQuotes quotes = PathQuotes::enclose;
    // The directory an entry stands for; unset: the entry as it is.
    std::function<std::string(const std::string& entry)> directory;
    // True when `path` is a file the OS would start; unset: none is.
    std::function<bool(const std::string& path)> runnable;
};

// The first runnable file named one of `names` in the directories of
// `path_list`, every name tried in a directory before the next one; nullopt
// when there is none.
std::optional<std::string> find_program(std::span<const std::string> names, std::string_view path_list,
                                        const ProgramSearch& search);

}  // namespace platform
