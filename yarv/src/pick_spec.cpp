/*
 * Decides which known agent a user may resume or fork and gives the answer as compact JSON.
 * decide_pick_spec loads the roster and then takes one of two paths: resolve describes a single
 * requested id, while choose splits all agents by session state, sorts them and picks the kind of
 * answer. A failed roster load or a FileError from reading the sessions ends in result.error,
 * whereas a single unreadable session adds a warning and the agent stays in the answer.
 */
#include "yarv/pick_spec.hpp"

#include "yarv/agent_id.hpp"
#include "yarv/file_io.hpp"
#include "yarv/json_text.hpp"
#include "yarv/roster.hpp"
#include "yarv/sessions.hpp"
#include "yarv/timestamps.hpp"

#include <algorithm>
#include <string_view>

namespace yarv {
namespace {

using nlohmann::ordered_json;

struct KnownAgent {
    RosterEntry entry;
    SessionStatus session;
};

// Builds an option without an id, for suggestions that match no existing agent; append_option
// writes the ones that carry an id.
ordered_json option(std::string_view label, std::string_view description) {
    ordered_json item = ordered_json::object();
    item["label"] = label;
    item["description"] = description;
    return item;
}

// A list answer can hold one option per known agent, so it is written as
// text directly: a document tree of 100,000 options costs more time and
// memory than everything else pick-spec does.
void append_string(std::string& out, std::string_view text) {
    // Printable ASCII other than the quote and the backslash needs no escaping. Bytes of 0x80 and
    // above fail one of the two bounds whether char is signed or not, so they go to json_quote,
    // which also handles invalid UTF-8.
    const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
        return c >= 0x20 && c < 0x7f && c != '"' && c != '\\';
    });
    if (plain) {
        out += '"';
        out += text;
        out += '"';
    } else {
        out += json_quote(text);
    }
}

void append_option(std::string& out, std::string_view label, std::string_view description, std::string_view id) {
    out += R"({"label":)";
    append_string(out, label);
    out += R"(,"description":)";
    append_string(out, description);
    out += R"(,"id":)";
    append_string(out, id);
    out += '}';
}

const char* const unknown_description = "state unknown: its session record cannot be read";

// The unreadable case comes first, because such a session has no start time or pid worth showing.
// A readable one without a start time gives, for pid 4321, "live (since unknown, pid 4321)".
std::string live_description(const SessionStatus& session) {
    if (session.unreadable) {
        return unknown_description;
    }
    const std::string since = session.started.empty() ? "unknown" : session.started;
    return "live (since " + since + ", pid " + std::to_string(session.pid) + ")";
}

// The label has the "Fork " prefix for display; the id field holds the bare id, so a reader need
// not take the label apart.
void append_fork_option(std::string& out, const KnownAgent& agent) {
    append_option(out, "Fork " + agent.entry.id.str(), live_description(agent.session), agent.entry.id.str());
}

// {"kind":<kind>,"options":[...]} with the offline agents first.
std::string list_answer(std::string_view kind, const std::vector<KnownAgent>& offline,
                        const std::vector<KnownAgent>& online, std::chrono::sys_seconds now) {
    std::string out = R"({"kind":)";
    append_string(out, kind);
    out += R"(,"options":[)";
    bool first = true;
    // Writes a comma before each option but the first. Both loops share the flag, so the join
    // between offline and online agents is right even when one list is empty.
    const auto separate = [&] {
        if (!first) out += ',';
        first = false;
    };
    for (const auto& agent : offline) {
        separate();
        append_option(out, agent.entry.id.str(), ago_text(agent.entry.last_active, now), agent.entry.id.str());
    }
    for (const auto& agent : online) {
        separate();
        append_fork_option(out, agent);
    }
    out += "]}";
    return out;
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
    // Checked before the search, so a malformed id is told apart from an unknown one. Both errors
    // go into the document itself, which is still a normal answer, and not into result.error.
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
    // Moves the entry out of the caller's list, which must not be used for this agent afterwards;
    // decide_pick_spec returns right after this call.
    const KnownAgent agent{std::move(*entry), std::move(session)};
    const KnownAgent* const known = &agent;
    // Online is tested first, then unreadable, so "offline" means that the session was read and is
    // not running.
    document["state"] = known->session.online ? "live" : known->session.unreadable ? "unknown" : "offline";
    document["last_active"] = known->entry.last_active_text;
    document["description"] = known->session.online || known->session.unreadable
                                  ? live_description(known->session)
                                  : ago_text(known->entry.last_active, now);
    // The pid appears for live agents alone, so its absence is normal for the other two states.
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
std::string choose(std::vector<KnownAgent> agents, std::chrono::sys_seconds now) {
    // With no agents known there is nothing to resume or fork, so the answer suggests new ones.
    if (agents.empty()) {
        return compact_json(prompt_new());
    }
    std::vector<KnownAgent> online;
    std::vector<KnownAgent> offline;
    for (auto& agent : agents) {
        (agent.session.online || agent.session.unreadable ? online : offline).push_back(std::move(agent));
    }
    std::sort(online.begin(), online.end(),
              [](const KnownAgent& a, const KnownAgent& b) { return a.entry.id < b.entry.id; });
    std::sort(offline.begin(), offline.end(), [](const KnownAgent& a, const KnownAgent& b) {
        // The id breaks ties. std::sort does not keep the order of equal elements, so without this
        // agents with the same time could change places between runs.
        if (a.entry.last_active != b.entry.last_active) {
            return a.entry.last_active > b.entry.last_active;
        }
        return a.entry.id < b.entry.id;
    });

    // The online list includes agents with unreadable sessions, so this kind can be returned even
    // when none is confirmed as running.
    if (offline.empty()) {
        return list_answer("all-live", offline, online, now);
    }
    // One offline agent is chosen without asking only when nothing else could be meant. One
    // offline and one online agent give "pick", since the user may want to fork the online one.
    if (offline.size() == 1 && online.empty()) {
        const RosterEntry& entry = offline.front().entry;
        ordered_json document = ordered_json::object();
        document["kind"] = "auto";
        document["id"] = entry.id.str();
        document["last_active"] = entry.last_active_text;
        document["description"] = ago_text(entry.last_active, now);
        return compact_json(document);
    }
    return list_answer("pick", offline, online, now);
}

}  // namespace

PickSpecResult decide_pick_spec(const PickSpecRequest& request) {
    PickSpecResult result;
    RosterLoad load = load_roster(request.roster_file);
    // Taken before the roster is checked, so warnings are kept even when loading failed.
    result.warnings = std::move(load.warnings);
    if (!load.roster) {
        result.error = std::move(load.error);
        return result;
    }
    // Only the entries are needed from here on; the parsed document is most of the memory.
    load.roster->document = nullptr;
    // A reference into load, so entries moved from below are gone from the roster as well.
    std::vector<RosterEntry>& entries = load.roster->entries;
    if (request.resolve) {
        result.document =
            compact_json(resolve(*request.resolve, entries, request.state_home, request.now, result.warnings));
        return result;
    }
    // read_sessions takes ids, so they are copied out; the entries stay whole until they are moved
    // into agents.
    std::vector<AgentId> ids;
    ids.reserve(entries.size());
    for (const auto& entry : entries) {
        ids.push_back(entry.id);
    }
    std::vector<SessionStatus> sessions;
    try {
        sessions = read_sessions(request.state_home, ids);
    } catch (const FileError& e) {
        result.error = e.what();
        return result;
    }
    std::vector<KnownAgent> agents;
    agents.reserve(entries.size());
    // Session i belongs to entry i because ids was filled in the order of entries; sorting or
    // filtering either list before this loop would give agents the wrong session.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (sessions[i].unreadable) {
            // Copied rather than moved, because the whole session is moved into the agent just
            // after.
            result.warnings.push_back(sessions[i].problem);
        }
        agents.push_back(KnownAgent{std::move(entries[i]), std::move(sessions[i])});
    }
    result.document = choose(std::move(agents), request.now);
    return result;
}

}  // namespace yarv
