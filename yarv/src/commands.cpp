#include "yarv/commands.hpp"

#include "yarv/agent_id.hpp"
#include "yarv/file_io.hpp"
#include "yarv/json_text.hpp"
#include "yarv/pick_spec.hpp"
#include "yarv/psyche.hpp"
#include "yarv/pulse.hpp"
#include "yarv/roster.hpp"
#include "yarv/sessions.hpp"
#include "yarv/state_home.hpp"

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>

namespace yarv {
namespace {

const char* const no_cwd_message = "error: cannot determine the current directory\n";

// Session records are data from disk; keep them from breaking lines or the terminal.
std::string printable(std::string_view text) {
    std::string shown;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        shown += (byte < 0x20 || byte == 0x7f) ? '?' : c;
    }
    return shown.empty() ? "unknown" : shown;
}

// A roster with thousands of bad entries must not bury the answer.
constexpr std::size_t max_warnings_shown = 20;

void append_warnings(std::string& err, const std::vector<std::string>& warnings) {
    const std::size_t shown = std::min(warnings.size(), max_warnings_shown);
    for (std::size_t i = 0; i < shown; ++i) {
        err += "warning: " + warnings[i] + "\n";
    }
    if (warnings.size() > shown) {
        err += "warning: " + std::to_string(warnings.size() - shown) + " more warnings like these are not shown\n";
    }
}

// The marker line first, for scripts; the reason after it, for people.
Outcome refused(std::string_view marker, std::string_view subject, std::string_view reason) {
    std::string err(marker);
    err += escape_control(subject);
    err += "\nerror: ";
    err += reason;
    err += "\n";
    return failure(std::move(err));
}

// What a fork has made goes again unless the fork completes: the roster
// folder it created, and the copy with its agent folder. Dismissed once the
// fork is recorded, or when what it made is to stay.
class ForkRollback {
public:
    explicit ForkRollback(std::filesystem::path made_roster_dir) : made_roster_dir_(std::move(made_roster_dir)) {}
    ForkRollback(const ForkRollback&) = delete;
    ForkRollback& operator=(const ForkRollback&) = delete;
    ~ForkRollback() {
        if (!dismissed_) {
            try {
                roll_back();
            } catch (const std::exception&) {
                // Already on a failure path; what is left is a fork of our own that a retry finishes.
            }
        }
    }

    // The copy is about to be stored in this folder; it goes if the store fails.
    void storing_in(std::filesystem::path agent_dir) { agent_dir_ = std::move(agent_dir); }
    void stored(const std::filesystem::path& state_home, const AgentId& target) {
        stored_copy_.emplace(state_home, target);
    }
    // Undoes now and says why not; dismissed either way, so a failed undo is not retried unseen.
    void roll_back() {
        dismissed_ = true;
        if (stored_copy_) {
            clear_context(stored_copy_->first, stored_copy_->second);
        } else if (!agent_dir_.empty()) {
            // Fails harmlessly when someone else's context is in it.
            remove_empty_directory(agent_dir_);
        }
        if (!made_roster_dir_.empty()) {
            remove_empty_directory(made_roster_dir_);
        }
    }
    void dismiss() noexcept { dismissed_ = true; }

private:
    std::filesystem::path made_roster_dir_;
    std::filesystem::path agent_dir_;
    std::optional<std::pair<std::filesystem::path, AgentId>> stored_copy_;
    bool dismissed_ = false;
};

Outcome invalid_id(std::string_view marker, std::string_view id_text, std::string_view role) {
    return refused(marker, id_text,
                   std::string(role) + " is not a valid agent id: " + std::string(*agent_id_problem(id_text)));
}

// The agent a one-agent command names, and the state home that holds it;
// where either is missing, `refusal` says so and `home` is unset.
struct NamedAgent {
    std::optional<AgentId> id;
    std::optional<std::filesystem::path> home;
    Outcome refusal;
};

NamedAgent named_agent(std::string_view id_text, const Environment& env) {
    NamedAgent agent{AgentId::parse(id_text), std::nullopt, {}};
    if (!agent.id) {
        agent.refusal = invalid_id("INVALID_ID:", id_text, "the id");
        return agent;
    }
    agent.home = locate_state_home(env);
    if (!agent.home) {
        agent.refusal = failure(state_home_missing_message);
    }
    return agent;
}

Outcome refuse_existing(const AgentId& target) {
    return refused("EXISTS:", target.str(), target.str() + " already has a stored psyche context; it was left as it is");
}

// A copy that is byte for byte the source's is this fork's own, stored by
// a run that died before it could record it: a retry records it. Anything
// else there is someone's context and stays untouched.
bool holds_our_copy(const std::filesystem::path& home, const AgentId& target, const FileContent& context) {
    try {
        const auto stored = read_context(home, target);
        return stored && stored->bytes == context.bytes;
    } catch (const FileError&) {
        return false;
    }
}

// Writes the roster that records the fork; the failure if it could not. A
// retry's copy (`finishing`) then stays for the next retry; a new one goes
// again, so that no fork is half done.
std::optional<Outcome> write_fork_roster(const std::filesystem::path& roster_file, const std::string& roster_bytes,
                          FileMode roster_mode, bool finishing, ForkRollback& rollback, const std::string& warnings) {
    try {
        write_file_atomically(roster_file, roster_bytes, roster_mode, Replace::allowed);
    } catch (const std::exception& e) {
        std::string err = warnings + "error: cannot update the roster: " + e.what();
        if (finishing) {
            rollback.dismiss();
            return failure(err + "; the stored copy was kept, run the fork again to record it\n");
        }
        try {
            rollback.roll_back();
        } catch (const std::exception& undo) {
            return failure(err + "\nerror: cannot undo the fork: " + undo.what() +
                           "; run the fork again to finish it\n");
        }
        return failure(err + "; the fork was undone\n");
    }
    rollback.dismiss();
    return std::nullopt;
}

// Stores the copy of `context` for `target` and records it in the roster
// of the working directory `cwd`.
Outcome record_fork(const std::filesystem::path& home, const AgentId& source, const AgentId& target,
                    const FileContent& context, const std::filesystem::path& cwd, std::chrono::sys_seconds now) {
    // A roster that is a link is updated where it points, so the link stays.
    const std::filesystem::path roster_file = resolve_symlinks(roster_path(cwd));
    const std::filesystem::path roster_dir = roster_file.parent_path();
    const bool made_roster_dir = !is_directory_no_throw(roster_dir);
    create_directories_or_throw(roster_dir);
    ForkRollback rollback(made_roster_dir ? roster_dir : std::filesystem::path());
    // Held from reading the roster to renaming the new one into place, so
    // that forks at the same time each add their entry.
    const DirectoryLock lock(roster_dir);
    RosterLoad load = load_roster(roster_file);
    Outcome outcome;
    append_warnings(outcome.err, load.warnings);
    if (!load.roster) {
        return failure(outcome.err + "error: " + load.error + "\n");
    }
    // Again under the lock: another fork may have finished meanwhile.
    const bool finishing = context_exists(home, target);
    if (finishing && !holds_our_copy(home, target, context)) {
        return refuse_existing(target);
    }
    const FileMode roster_mode = load.roster->present ? static_cast<FileMode>(load.roster->mode) : 0644;
    // Every byte of the new roster exists before anything is written.
    record_agent(*load.roster, target, now);
    const std::string roster_bytes = serialize_roster(*load.roster);

    if (finishing) {
        remove_stale_temp_files(context_path(home, target));
    } else {
        rollback.storing_in(context_path(home, target).parent_path());
        if (!store_new_context(home, target, context.bytes, context.mode)) {
            return refuse_existing(target);
        }
        rollback.stored(home, target);
    }
    if (auto failed = write_fork_roster(roster_file, roster_bytes, roster_mode, finishing, rollback, outcome.err)) {
        return std::move(*failed);
    }
    outcome.out = "Forked " + source.str() + " -> " + target.str() + "\n";
    return outcome;
}

}  // namespace

Outcome list_command(bool include_offline, const Environment& env) {
    const auto home = locate_state_home(env);
    if (!home) {
        return failure(state_home_missing_message);
    }
    struct Row {
        SessionStatus session;
        std::string last_active;
    };
    // Keyed by id so the output comes out sorted and each agent once.
    std::map<std::string, Row> rows;
    Outcome outcome;
    for (const AgentId& id : session_ids(*home)) {
        SessionStatus session = read_session(*home, id);
        if (session.unreadable) {
            outcome.err += "warning: " + session.problem + "\n";
        }
        // One that cannot be read may be running: shown either way, never as offline.
        if (session.online || session.unreadable || include_offline) {
            rows[id.str()].session = std::move(session);
        }
    }
    if (include_offline) {
        if (!env.cwd) {
            return failure(no_cwd_message);
        }
        RosterLoad load = load_roster(roster_path(*env.cwd));
        append_warnings(outcome.err, load.warnings);
        if (!load.roster) {
            return failure(outcome.err + "error: " + load.error + "\n");
        }
        load.roster->document = nullptr;
        for (const RosterEntry& entry : load.roster->entries) {
            rows[entry.id.str()].last_active = entry.last_active_text;
        }
    }
    if (rows.empty()) {
        outcome.err += include_offline ? "No live agents known.\n"
                                       : "No online live agents. Pass --all to include offline.\n";
        return outcome;
    }
    for (const auto& [id, row] : rows) {
        if (row.session.unreadable) {
            outcome.out += id + "\tunknown\tsession record cannot be read\n";
        } else if (row.session.online) {
            outcome.out += id + "\tlive\tsince " + printable(row.session.started) + "\tpid " +
                           std::to_string(row.session.pid) + "\n";
        } else {
            outcome.out += id + "\toffline";
            if (!row.last_active.empty()) {
                outcome.out += "\tlast active " + row.last_active;
            }
            outcome.out += "\n";
        }
    }
    return outcome;
}

Outcome list_psyches_command(const Environment& env) {
    const auto home = locate_state_home(env);
    if (!home) {
        return failure(state_home_missing_message);
    }
    const std::vector<AgentId> ids = agents_with_context(*home);
    if (ids.empty()) {
        return Outcome{0, {}, "No psyche agents.\n"};
    }
    Outcome outcome;
    for (const AgentId& id : ids) {
        outcome.out += id.str() + "\n";
    }
    return outcome;
}

Outcome pulse_wait_command(std::uint64_t seconds) {
    sleep_seconds(seconds);
    return {};
}

Outcome psyche_download_command(std::string_view id_text, const Environment& env) {
    const NamedAgent agent = named_agent(id_text, env);
    if (!agent.home) {
        return agent.refusal;
    }
    auto context = read_context(*agent.home, *agent.id);
    if (!context) {
        return failure("NO-CONTEXT:" + agent.id->str() + "\n");
    }
    return Outcome{0, std::move(context->bytes), {}};
}

Outcome clear_psyche_command(std::string_view id_text, const Environment& env) {
    const NamedAgent agent = named_agent(id_text, env);
    if (!agent.home) {
        return agent.refusal;
    }
    if (clear_context(*agent.home, *agent.id) == ClearResult::nothing_stored) {
        return Outcome{0, {}, "No psyche context for " + agent.id->str() + "; nothing to clear.\n"};
    }
    return Outcome{0, "Cleared the psyche context of " + agent.id->str() + ".\n", {}};
}

Outcome fork_command(std::string_view source_text, std::string_view new_text, const Environment& env) {
    const auto source = AgentId::parse(source_text);
    if (!source) {
        return invalid_id("INVALID_SRC:", source_text, "the source");
    }
    const auto target = AgentId::parse(new_text);
    if (!target) {
        return invalid_id("INVALID_NEW:", new_text, "the new id");
    }
    const auto home = locate_state_home(env);
    if (!home) {
        return failure(state_home_missing_message);
    }
    if (!env.cwd) {
        return failure(no_cwd_message);
    }
    const auto context = read_context(*home, *source);
    if (!context) {
        return refused("NO_CONTEXT:", source->str(), source->str() + " has no stored psyche context to fork");
    }
    if (*source == *target) {
        return refuse_existing(*target);
    }
    if (agent_folder_is_link(*home, *target)) {
        return failure("error: " + (psyche_agents_dir(*home) / target->str()).string() +
                       " is a symbolic link; yarv only writes inside the agents folder\n");
    }
    if (context_exists(*home, *target) && !holds_our_copy(*home, *target, *context)) {
        return refuse_existing(*target);
    }
    return record_fork(*home, *source, *target, *context, *env.cwd, env.now);
}

Outcome pick_spec_command(const std::optional<std::string>& resolve, const Environment& env) {
    const auto home = locate_state_home(env);
    if (!home) {
        return failure(state_home_missing_message);
    }
    if (!env.cwd) {
        return failure(no_cwd_message);
    }
    const PickSpecResult result = decide_pick_spec(PickSpecRequest{roster_path(*env.cwd), *home, env.now, resolve});
    Outcome outcome;
    append_warnings(outcome.err, result.warnings);
    if (!result.document) {
        outcome.exit_code = 1;
        outcome.err += "error: " + result.error + "\n";
        return outcome;
    }
    outcome.out = *result.document + "\n";
    return outcome;
}

}  // namespace yarv
