// Everything a command reads from its surroundings, gathered once in main so
// commands stay testable and free of hidden global reads.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace yarv {

struct Environment {
    std::optional<std::string> qiv_home;
    std::optional<std::string> home;
    // Unset when the working directory cannot be determined (e.g. deleted).
    std::optional<std::filesystem::path> cwd;
    std::chrono::sys_seconds now{};
};

Environment environment_from_process();

}  // namespace yarv
