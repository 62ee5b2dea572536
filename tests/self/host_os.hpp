// What the self-tests expect differs on Windows alone.
#pragma once

#include <filesystem>
#include <type_traits>

// Paths are UTF-16 on Windows alone.
inline constexpr bool kWindows = std::is_same_v<std::filesystem::path::value_type, wchar_t>;
