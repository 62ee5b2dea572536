#include "yarv/pick_spec.hpp"

#include "yarv/agent_id.hpp"
#include "yarv/roster.hpp"
#include "yarv/sessions.hpp"
#include "yarv/timestamps.hpp"

#include <algorithm>
#include <system_error>
#include <string_view>

namespace yarv {
namespace {

using nlohmann::ordered_json;

struct KnownAgent {
    RosterEntry entry;
    SessionStatus session;
};

ordered_json option(std::string_view label, std::string_view description) {
    ordered_json item = ordered_json::object();
    item["label"] = label;
    item["description"] = description;
    return item;
}

const char* const unknown_description = "state unknown: its session record cannot be read";

std::string live_description(const SessionStatus& session) {
    if (session.unreadable) {
        return unknown_description;
    }
    const std::string since = session.started.empty() ? "unknown" : session.started;
    return "live (since " + since + ", pid " + std::to_string(session.pid) + ")";
}

ordered_json fork_option(const KnownAgent& agent) {
    ordered_json item = option("Fork " + agent.entry.id.str(), live_description(agent.session));
    item["id"] = agent.entry.id.str();
    return item;
}

ordered_json prompt_new() {
    ordered_json options = ordered_json::array();
    options.push_back(option("repo-bug-handler", "Finds, reproduces and fixes bugs in this repository"));
    options.push_back(option("feature-builder", "Builds a new feature end to end, with tests"));
    options.push_back(option("code-reviewer", "Reviews changes for correctness, risk and style"));
    ordered_json document = ordered_json::object();
    document["kind"] = "prompt-new";
    document["options"] = std::move(options);
    return document;
}

// Reads the one session it needs, not every known agent's.
ordered_json resolve(const std::string& id_text, std::vector<RosterEntry>& entries,
                     const std::filesystem::path& state_home, std::chrono::sys_seconds now,
                     std::vector<std::string>& warnings) {
    ordered_json document = ordered_json::object();
    document["kind"] = "resolve";
    document["id"] = id_text;
    if (const auto problem = agent_id_problem(id_text)) {
        document["error"] = "invalid agent id: " + std::string(*problem);
        return document;
    }
    const auto entry = std::find_if(entries.begin(), entries.end(),
                                    [&](const RosterEntry& e) { return e.id.str() == id_text; });
    if (entry == entries.end()) {
        document["error"] = "unknown agent id";
        return document;
    }
    SessionStatus session = read_session(state_home, entry->id);
    if (session.unreadable) {
        warnings.push_back(session.problem);
    }
    const KnownAgent agent{std::move(*entry), std::move(session)};
    const KnownAgent* const known = &agent;
    document["state"] = known->session.online ? "live" : known->session.unreadable ? "unknown" : "offline";
    document["last_active"] = known->entry.last_active_text;
    document["description"] = known->session.online || known->session.unreadable
                                  ? live_description(known->session)
                                  : ago_text(known->entry.last_active, now);
    if (known->session.online) {
        document["pid"] = known->session.pid;
    }
    return document;
}

// Offline agents are the ones to resume, most recently active first. Online
// agents are busy in another session, so a mixed answer lists them after the
// offline ones, as "Fork <id>" options with a "live (...)" description, the
// same as in an all-live answer. An agent whose session cannot be read may be
// running, so it is never offered for resuming; it is offered for forking,
// which is safe either way.
ordered_json choose(std::vector<KnownAgent> agents, std::chrono::sys_seconds now) {
    if (agents.empty()) {
        return prompt_new();
    }
    std::vector<KnownAgent> online;
    std::vector<KnownAgent> offline;
    for (auto& agent : agents) {
        (agent.session.online || agent.session.unreadable ? online : offline).push_back(std::move(agent));
    }
    std::sort(online.begin(), online.end(),
              [](const KnownAgent& a, const KnownAgent& b) { return a.entry.id < b.entry.id; });
    std::sort(offline.begin(), offline.end(), [](const KnownAgent& a, const KnownAgent& b) {
        if (a.entry.last_active != b.entry.last_active) {
            return a.entry.last_active > b.entry.last_active;
        }
        return a.entry.id < b.entry.id;
    });

    ordered_json document = ordered_json::object();
    if (offline.empty()) {
        ordered_json options = ordered_json::array();
        for (const auto& agent : online) {
            options.push_back(fork_option(agent));
        }
        document["kind"] = "all-live";
        document["options"] = std::move(options);
        return document;
    }
    if (offline.size() == 1 && online.empty()) {
        const RosterEntry& entry = offline.front().entry;
        document["kind"] = "auto";
        document["id"] = entry.id.str();
        document["last_active"] = entry.last_active_text;
        document["description"] = ago_text(entry.last_active, now);
        return document;
    }
    ordered_json options = ordered_json::array();
    for (const auto& agent : offline) {
        ordered_json item = option(agent.entry.id.str(), ago_text(agent.entry.last_active, now));
        item["id"] = agent.entry.id.str();
        options.push_back(std::move(item));
    }
    for (const auto& agent : online) {
        options.push_back(fork_option(agent));
    }
    document["kind"] = "pick";
    document["options"] = std::move(options);
    return document;
}

}  // namespace

PickSpecResult decide_pick_spec(const PickSpecRequest& request) {
    PickSpecResult result;
    RosterLoad load = load_roster(request.roster_file);
    result.warnings = std::move(load.warnings);
    if (!load.roster) {
        result.error = std::move(load.error);
        return result;
    }
    // Only the entries are needed from here on; the parsed document is most of the memory.
    load.roster->document = nullptr;
    std::vector<RosterEntry>& entries = load.roster->entries;
    if (request.resolve) {
        result.document = resolve(*request.resolve, entries, request.state_home, request.now, result.warnings);
        return result;
    }
    std::vector<AgentId> ids;
    ids.reserve(entries.size());
    for (const auto& entry : entries) {
        ids.push_back(entry.id);
    }
    std::vector<SessionStatus> sessions;
    try {
        sessions = read_sessions(request.state_home, ids);
    } catch (const std::system_error& e) {
        result.error = e.what();
        return result;
    }
    std::vector<KnownAgent> agents;
    agents.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (sessions[i].unreadable) {
            result.warnings.push_back(sessions[i].problem);
        }
        agents.push_back(KnownAgent{std::move(entries[i]), std::move(sessions[i])});
    }
    result.document = choose(std::move(agents), request.now);
    return result;
}

}  // namespace yarv
