// The runner tests' way to start their test child and read what it wrote.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "byte_pattern.hpp"
#include "platform/child_process.hpp"

// What the runner tests share; they take it in with `using namespace`.
namespace platform_test {

namespace fs = std::filesystem;
using platform::Command;
using platform::Output;
using platform::run;
using namespace std::chrono_literals;

inline const std::string kChild = PLATFORM_TEST_CHILD;

inline Command child(std::vector<std::string> args) {
    Command command;
    command.program = kChild;
    command.args = std::move(args);
    return command;
}

inline std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(separator, start);
        if (end == std::string_view::npos) end = text.size();
        parts.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// Index of the first byte that is not the pattern (the size if none).
inline std::size_t first_mismatch(std::string_view got, int stream) {
    for (std::size_t k = 0; k < got.size(); ++k) {
        if (got[k] != pattern_byte(stream, k)) return k;
    }
    return got.size();
}

}  // namespace platform_test
