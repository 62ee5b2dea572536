#include "tool_locator.hpp"

#include <unistd.h>

#include <system_error>

#include <platform/text_view.hpp>

#include "mismatch_report.hpp"

namespace fs = std::filesystem;

namespace golden_live {

namespace {

bool is_executable_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::string locate_tool(std::string_view value, const fs::path& cwd, std::string_view path_list) {
    if (value.empty()) return {};
    if (value.find('/') != std::string_view::npos) {
        const fs::path path(value);
        // Lexical only: the file need not exist, and a link stays a link.
        return path.is_absolute() ? std::string(value) : (cwd / path).string();
    }
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = path_list.find(':', start);
        const std::string_view entry = path_list.substr(start, end == std::string_view::npos ? end : end - start);
        const fs::path dir = entry.empty() ? cwd : (fs::path(entry).is_absolute() ? fs::path(entry) : cwd / entry);
        const fs::path candidate = dir / value;
        if (is_executable_file(candidate)) return candidate.string();
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return std::string(value);
}

ToolChoice choose_tool(const std::optional<std::string>& value, std::string_view default_tool, const fs::path& cwd,
                       const std::optional<std::string>& path_list) {
    if (!value) return {std::string(default_tool), {}};
    ToolChoice choice{locate_tool(*value, cwd, path_list ? *path_list : "/bin:/usr/bin"), {}};
    if (!platform::is_valid_utf8(*value)) {
        choice.note = "YARV_BINARY is not valid UTF-8; testing the file its bytes name: \"" +
                      escape_bytes(choice.path) + "\"";
    }
    return choice;
}

}  // namespace golden_live
