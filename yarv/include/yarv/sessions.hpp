// Live sessions under <state>/yarvery/<id>/ and the one rule for "online".
#pragma once

#include "yarv/agent_id.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace yarv {

struct SessionStatus {
    bool online = false;
    // The record or its folder exists but cannot be read: neither online nor
    // offline. `problem` says which file and why.
    bool unreadable = false;
    std::string problem;
    // Only meaningful when online.
    std::string started;
    long long pid = 0;
};

std::filesystem::path session_dir(const std::filesystem::path& state_home, const AgentId& id);

// Online: `ready` present, and info.json an object with state "live" and a
// positive integer pid naming a running process. A record that cannot be read
// is unreadable; anything else is offline.
SessionStatus read_session(const std::filesystem::path& state_home, const AgentId& id);

// Session folders whose names pass the id rule, sorted. Throws when
// yarvery/ exists but cannot be listed.
std::vector<AgentId> session_ids(const std::filesystem::path& state_home);

// The status of each of `ids` (in that order), reading only the sessions
// whose folder exists. Throws when yarvery/ exists but cannot be listed.
std::vector<SessionStatus> read_sessions(const std::filesystem::path& state_home, const std::vector<AgentId>& ids);

}  // namespace yarv
