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

// The path as text: its native bytes on POSIX, UTF-8 on Windows.
std::string path_text(const std::filesystem::path& path);

}  // namespace platform
