// Which file YARV_BINARY names, fixed once before any case runs.
//
// A path is bytes on POSIX: a value that is not UTF-8 still names a file,
// and testing another tool in its place would report a tool that never ran.
// On Windows the value is UTF-16, read as UTF-8 text.
//
// The choice is shown before the first case and recorded in the report: a
// green run says which tool it judged.
//
// The fork and pick-spec cases start the tool from their sandbox's `repo`,
// so a relative path must not be read from there; a bare name is looked up
// on PATH here, once, so that every case runs the same file.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace golden_live {

enum class PathFlavour {
    // '/' separates; PATH is ':'-separated, an empty entry is the current
    // directory; a file runs when it has an execute bit.
    posix,
    // '\' or '/' separate; "C:\x" and "\\server\share\x" are absolute, "\x"
    // is on the current drive; PATH is ';'-separated (quotes allowed, empty
    // entries skipped, no implicit current directory); a bare name also
    // tries each PATHEXT extension, so `yarv` finds `yarv.exe`.
    windows,
};

enum class PathKind { nothing, directory, other };

// How paths are read where the suite runs. A value, so that both rules are
// tested on any OS.
struct PathRules {
    PathFlavour flavour = PathFlavour::posix;
    // Windows: PATHEXT; unset or empty means ".COM;.EXE;.BAT;.CMD".
    std::optional<std::string> pathext;
    // True when `path` (text as the rules write it) is a file the OS would
    // start.
    std::function<bool(const std::string& path)> runnable;
    // What is at `path`, for the note on a tool that cannot be run; unset:
    // no such note.
    std::function<PathKind(const std::string& path)> kind;
};

// The rules of this OS, checking files on disk.
PathRules host_path_rules(std::optional<std::string> pathext);

// A path given as text (UTF-8 on Windows, bytes on POSIX) as a path, and back.
std::filesystem::path path_of_text(std::string_view text);
std::string text_of_path(const std::filesystem::path& path);

// `value` as an absolute path: a relative one is joined to `cwd`; a bare
// name (no separator) is replaced by the first runnable file of that name in
// the directories of `path_list`, and kept as it is when there is none, so
// that the start fails naming it. An empty value stays empty.
std::string locate_tool(std::string_view value, std::string_view cwd, std::string_view path_list,
                        const PathRules& rules);
// The same with this OS's rules.
std::string locate_tool(std::string_view value, const std::filesystem::path& cwd, std::string_view path_list);

// Where the tool of a run came from.
enum class ToolOrigin {
    built,        // YARV_BINARY unset: the yarv built with the suite
    yarv_binary,  // YARV_BINARY as a path (or a bare name found nowhere)
    path_search,  // YARV_BINARY as a bare name, found on PATH
};

struct ToolChoice {
    std::string path;  // as locate_tool gives it, or the default
    ToolOrigin origin = ToolOrigin::built;
    std::string given;  // YARV_BINARY's value; empty when unset
    // One line for stderr when no tool is there to run, so that the failure
    // of every case is read at once (empty otherwise).
    std::string note;
    // One line when the run must be refused before any case (empty
    // otherwise): each case writes the path into its settings file, which
    // could then not name this file.
    std::string refusal;
};

// The tool of a run: YARV_BINARY (`value`, nullopt when unset) located as
// above, or `default_tool` when it is unset. `path_list` is PATH, nullopt
// when unset (POSIX then searches /bin:/usr/bin, Windows nothing). A path
// that is not UTF-8 is refused (JSON cannot hold it), and so is a POSIX path
// with a backslash (the settings file writes it as '/').
ToolChoice choose_tool(const std::optional<std::string>& value, std::string_view default_tool, std::string_view cwd,
                       const std::optional<std::string>& path_list, const PathRules& rules);
// The same with this OS's rules and PATHEXT unset.
ToolChoice choose_tool(const std::optional<std::string>& value, std::string_view default_tool,
                       const std::filesystem::path& cwd, const std::optional<std::string>& path_list);

// Where the tool came from, in words: "YARV_BINARY", "YARV_BINARY=<name>,
// found on PATH", "the yarv built with the suite".
std::string origin_text(const ToolChoice& choice);

// The line that names the tool before the first case:
// "[   TOOL   ] <path> (<origin>)", control bytes escaped.
std::string tool_line(const ToolChoice& choice);

}  // namespace golden_live
