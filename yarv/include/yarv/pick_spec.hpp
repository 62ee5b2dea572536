// Which agent a new conversation should use, as one JSON document.
#pragma once

#include <nlohmann/json.hpp>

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
    // Unset when the roster cannot be used; `error` says why.
    std::optional<nlohmann::ordered_json> document;
    std::string error;
    std::vector<std::string> warnings;
};

PickSpecResult decide_pick_spec(const PickSpecRequest& request);

}  // namespace yarv
