#include "yarv/sessions.hpp"

#include "yarv/file_io.hpp"

#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <optional>
#include <system_error>

namespace yarv {
namespace {

std::optional<long long> positive_pid(const nlohmann::json& value) {
    constexpr auto pid_max = static_cast<std::uint64_t>(std::numeric_limits<pid_t>::max());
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

bool process_is_running(long long pid) noexcept {
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) {
        return false;
    }
    if (::kill(static_cast<pid_t>(pid), 0) == 0) {
        return true;
    }
    // The process exists but belongs to someone else.
    return errno == EPERM;
}

SessionStatus read_session(const std::filesystem::path& state_home, const AgentId& id) {
    const std::filesystem::path dir = session_dir(state_home, id);
    std::error_code error;
    if (!std::filesystem::exists(std::filesystem::symlink_status(dir / "ready", error))) {
        return {};
    }
    std::optional<std::string> text;
    try {
        text = read_file_if_exists(dir / "info.json");
    } catch (const std::system_error&) {
        return {};
    }
    if (!text) {
        return {};
    }
    const auto info = nlohmann::json::parse(*text, nullptr, false);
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
    if (!pid || !process_is_running(*pid)) {
        return {};
    }
    SessionStatus status;
    status.online = true;
    status.pid = *pid;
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
        if (id && is_directory_no_throw(root / id->str())) {
            ids.push_back(std::move(*id));
        }
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

}  // namespace yarv
