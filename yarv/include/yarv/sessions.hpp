// Live sessions under <state>/yarvery/<id>/ and the one rule for "online".
#pragma once

#include "yarv/agent_id.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace yarv {

struct SessionStatus {
    bool online = false;
    // Only meaningful when online.
    std::string started;
    long long pid = 0;
};

std::filesystem::path session_dir(const std::filesystem::path& state_home, const AgentId& id);

// Non-positive pids are refused before kill(): kill(0, ..) and kill(-1, ..)
// address process groups, not a process.
bool process_is_running(long long pid) noexcept;

// Online: `ready` present, and info.json an object with state "live" and a
// positive integer pid naming a running process. Anything else is offline.
SessionStatus read_session(const std::filesystem::path& state_home, const AgentId& id);

// Session folders whose names pass the id rule, sorted.
std::vector<AgentId> session_ids(const std::filesystem::path& state_home);

}  // namespace yarv
