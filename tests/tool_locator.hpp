// Which file YARV_BINARY names, fixed once before any case runs.
//
// A path is bytes on POSIX: a value that is not UTF-8 still names a file,
// and testing another tool in its place would report a tool that never ran.
//
// The fork and pick-spec cases start the tool from their sandbox's `repo`,
// so a relative path must not be read from there; a bare name is looked up
// on PATH here, once, so that every case runs the same file.
#pragma once

#include <filesystem>
#include <string>
#include <optional>
#include <string_view>

namespace golden_live {

// `value` as an absolute path: a relative one is joined to `cwd`; a bare
// name (no '/') is replaced by the first executable regular file of that
// name in the directories of `path_list` (':'-separated; an empty entry is
// `cwd`), and kept as it is when there is none, so that the start fails
// naming it. An empty value stays empty.
std::string locate_tool(std::string_view value, const std::filesystem::path& cwd, std::string_view path_list);

struct ToolChoice {
    std::string path;  // as locate_tool gives it, or the default
    // One line for stderr when the value deserves a word (empty otherwise).
    std::string note;
};

// The tool of a run: YARV_BINARY (`value`, nullopt when unset) located as
// above, whatever its bytes, or `default_tool` when it is unset. `path_list`
// is PATH, nullopt when unset.
ToolChoice choose_tool(const std::optional<std::string>& value, std::string_view default_tool,
                       const std::filesystem::path& cwd, const std::optional<std::string>& path_list);

}  // namespace golden_live
