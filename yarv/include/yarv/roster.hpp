// The repository roster .claude/LIVE_AGENT_IDS.json (version 2).
#pragma once

#include "yarv/agent_id.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace yarv {

// A roster is read whole and answered from in well under a second up to
// these bounds (tens of thousands of agents); a larger one is refused at
// once rather than making every command that reads it slow.
inline constexpr std::size_t max_roster_bytes = std::size_t{2} << 20;
inline constexpr std::size_t max_roster_values = 250000;

struct RosterEntry {
    AgentId id;
    std::chrono::sys_seconds last_active;
    std::string last_active_text;
};

struct Roster {
    bool present = false;
    // Permission bits of the file as read; a rewrite keeps them.
    unsigned mode = 0;
    // The document as read; rewrites start from it so that members this tool
    // does not know survive.
    nlohmann::ordered_json document;
    // Usable entries in file order.
    std::vector<RosterEntry> entries;
};

struct RosterLoad {
    // Unset when the file exists but cannot be used; `error` says why.
    std::optional<Roster> roster;
    std::string error;
    // One line per skipped entry, without the "warning: " prefix.
    std::vector<std::string> warnings;
};

std::filesystem::path roster_path(const std::filesystem::path& repo_dir);

// A missing file is an empty roster, not an error. Follows a link at `path`.
RosterLoad load_roster(const std::filesystem::path& path);

// Refreshes `id`'s entry (or appends one) and makes it the last used.
void record_agent(Roster& roster, const AgentId& id, std::chrono::sys_seconds now);

std::string serialize_roster(const Roster& roster);

}  // namespace yarv
