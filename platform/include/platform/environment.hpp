// The process's environment and identity, read the same way on every OS.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

// The variable's value, nullopt when it is unset. POSIX: the bytes as they
// are; Windows: UTF-16 turned to UTF-8.
std::optional<std::string> env_var(std::string_view name);

// The whole environment as (name, value) pairs in the order the OS keeps
// them, with the same encoding as env_var.
std::vector<std::pair<std::string, std::string>> environment();

std::int64_t current_process_id() noexcept;

// The code page of the C runtime's narrow strings (argv, getenv, narrow file
// names) where they are not the bytes as given: Windows' ANSI code page,
// 65001 (UTF-8) where the program's manifest asked for it and the OS honours
// that. nullopt on POSIX.
std::optional<unsigned> narrow_code_page();
inline constexpr unsigned kUtf8CodePage = 65001;

// The arguments after the program name as they were given, UTF-8: Windows
// reads them from the UTF-16 command line, which no code page has changed.
// Empty on POSIX, where argv holds them as given.
std::vector<std::string> given_arguments();

// The path as text: its native bytes on POSIX, UTF-8 on Windows.
std::string path_text(const std::filesystem::path& path);

}  // namespace platform
