#include "yarv/psyche.hpp"

#include "yarv/file_io.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace yarv {

std::filesystem::path psyche_agents_dir(const std::filesystem::path& state_home) {
    return state_home / "psyches" / "tracked" / "agents";
}

std::filesystem::path context_path(const std::filesystem::path& state_home, const AgentId& id) {
    return psyche_agents_dir(state_home) / id.str() / "live_context.md";
}

std::vector<AgentId> agents_with_context(const std::filesystem::path& state_home) {
    std::vector<AgentId> ids;
    for (const std::string& name : directory_entry_names(psyche_agents_dir(state_home))) {
        auto id = AgentId::parse(name);
        if (!id) {
            continue;
        }
        std::error_code error;
        if (std::filesystem::is_regular_file(context_path(state_home, *id), error)) {
            ids.push_back(std::move(*id));
        }
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

std::optional<std::string> read_context(const std::filesystem::path& state_home, const AgentId& id) {
    return read_file_if_exists(context_path(state_home, id));
}

bool context_exists(const std::filesystem::path& state_home, const AgentId& id) {
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(context_path(state_home, id), error));
}

ClearResult clear_context(const std::filesystem::path& state_home, const AgentId& id) {
    const std::filesystem::path file = context_path(state_home, id);
    if (::unlink(file.c_str()) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            return ClearResult::nothing_stored;
        }
        throw_errno(errno, "cannot remove " + file.string());
    }
    // Fails harmlessly when other files remain in the folder.
    ::rmdir(file.parent_path().c_str());
    return ClearResult::removed;
}

bool store_new_context(const std::filesystem::path& state_home, const AgentId& id, std::string_view bytes) {
    const std::filesystem::path file = context_path(state_home, id);
    create_directories_or_throw(file.parent_path());
    return write_file_atomically(file, bytes, 0644, Replace::forbidden);
}

}  // namespace yarv
