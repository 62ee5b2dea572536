/*
 * Tells from the session folders which agents are online. An agent is online when its folder has a
 * ready marker, its info.json says "live" and the pid in it belongs to a running process. Whatever
 * falls short of that is plain offline, while a marker or record that cannot be read is reported
 * as unreadable with a reason. read_sessions does this for many ids, using session_ids to skip
 * those without a folder.
 */
#include "yarv/sessions.hpp"

#include "yarv/file_io.hpp"
#include "yarv/json_text.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <system_error>

namespace yarv {
namespace {

// Accepts 1 to 4294967295. The JSON parser stores 42 as unsigned and -5 as signed, hence two
// branches; 0, -5, 4294967296, 12.0 and "12" all give nullopt.
std::optional<long long> positive_pid(const nlohmann::ordered_json& value) {
    // Beyond every system's ids; process_is_running applies its own bound.
    constexpr auto pid_max = static_cast<std::uint64_t>(std::numeric_limits<std::uint32_t>::max());
    if (value.is_number_unsigned()) {
        const auto pid = value.get<std::uint64_t>();
        if (pid == 0 || pid > pid_max) {
            return std::nullopt;
        }
        return static_cast<long long>(pid);
    }
    if (value.is_number_integer()) {
        const auto pid = value.get<std::int64_t>();
        if (pid <= 0 || static_cast<std::uint64_t>(pid) > pid_max) {
            return std::nullopt;
        }
        return static_cast<long long>(pid);
    }
    return std::nullopt;
}

}  // namespace

std::filesystem::path session_dir(const std::filesystem::path& state_home, const AgentId& id) {
    return state_home / "yarvery" / id.str();
}

SessionStatus read_session(const std::filesystem::path& state_home, const AgentId& id) {
    const std::filesystem::path dir = session_dir(state_home, id);
    const auto unreadable = [](const std::filesystem::path& file, const std::string& reason) {
        SessionStatus status;
        status.unreadable = true;
        status.problem = "cannot read " + file.string() + ": " + reason;
        return status;
    };
    std::error_code error;
    // An entry of any kind named "ready" is enough, even a dangling link. A missing one, or a
    // plain file where the folder should be, means no session and not a failure.
    const auto ready = std::filesystem::symlink_status(dir / "ready", error);
    if (error && error != std::errc::no_such_file_or_directory && error != std::errc::not_a_directory) {
        return unreadable(dir / "ready", error.message());
    }
    if (!std::filesystem::exists(ready)) {
        return {};
    }
    std::optional<FileContent> file;
    try {
        file = read_regular_file(dir / "info.json", max_record_file_bytes);
    } catch (const FileError& e) {
        return unreadable(dir / "info.json", e.reason());
    }
    if (!file) {
        return {};
    }
    // Text that does not parse gives a discarded value, which is not an object, so the next test
    // covers broken JSON too.
    const auto info = parse_json_strictly(file->bytes);
    if (!info.is_object()) {
        return {};
    }
    const auto state = info.find("state");
    if (state == info.end() || !state->is_string() || state->get_ref<const std::string&>() != "live") {
        return {};
    }
    const auto pid_member = info.find("pid");
    if (pid_member == info.end()) {
        return {};
    }
    const auto pid = positive_pid(*pid_member);
    // A record can go on saying "live" after its process has ended, so the state text alone is not
    // enough.
    if (!pid || !process_is_running(*pid)) {
        return {};
    }
    SessionStatus status;
    status.online = true;
    status.pid = *pid;
    // The start time is optional: without it the session is still online, and `started` keeps its
    // default.
    const auto started = info.find("started");
    if (started != info.end() && started->is_string()) {
        status.started = started->get<std::string>();
    }
    return status;
}

std::vector<AgentId> session_ids(const std::filesystem::path& state_home) {
    const std::filesystem::path root = state_home / "yarvery";
    std::vector<AgentId> ids;
    for (const std::string& name : directory_entry_names(root)) {
        auto id = AgentId::parse(name);
        if (!id) {
            continue;
        }
        // A folder that cannot be looked at is kept, so that reading it says why.
        std::error_code error;
        // Follows links, so a link to a folder counts as a session folder, while a plain file does
        // not.
        const auto status = std::filesystem::status(root / id->str(), error);
        if (std::filesystem::is_directory(status) ||
            (error && error != std::errc::no_such_file_or_directory && error != std::errc::not_a_directory)) {
            ids.push_back(std::move(*id));
        }
    }
    // binary_search in read_sessions depends on this order.
    std::sort(ids.begin(), ids.end());
    return ids;
}

// The result lines up with `ids`: statuses[i] belongs to ids[i], an id without a folder getting a
// default status. The ids may come in any order and may repeat.
std::vector<SessionStatus> read_sessions(const std::filesystem::path& state_home, const std::vector<AgentId>& ids) {
    // One listing instead of a lookup per agent: most known agents have no session.
    const std::vector<AgentId> present = session_ids(state_home);
    std::vector<SessionStatus> statuses;
    statuses.reserve(ids.size());
    for (const AgentId& id : ids) {
        statuses.push_back(std::binary_search(present.begin(), present.end(), id) ? read_session(state_home, id)
                                                                                 : SessionStatus{});
    }
    return statuses;
}

}  // namespace yarv
