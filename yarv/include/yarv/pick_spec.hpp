// Which agent a new conversation should use, as one JSON document.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace yarv {

struct PickSpecRequest {
    std::filesystem::path roster_file;
    std::filesystem::path state_home;
    std::chrono::sys_seconds now{};
    std::optional<std::string> resolve;
};

struct PickSpecResult {
    // The answer as compact JSON text; unset when the roster cannot be
    // used, and `error` says why.
    std::optional<std::string> document;
    std::string error;
    std::vector<std::string> warnings;
};

PickSpecResult decide_pick_spec(const PickSpecRequest& request);

}  // namespace yarv
