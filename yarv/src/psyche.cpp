/*
 * Maps an agent id to one context file below the state home, and lists, reads, stores and removes
 * those files. Every path starts from psyche_agents_dir, so the folder layout is written down
 * once. The two calls that change the disk, clear_context and store_new_context, first refuse an
 * agent folder that is a symbolic link; the reading calls do not. Nothing is remembered between
 * calls.
 */
#include "yarv/psyche.hpp"

#include "yarv/file_io.hpp"

#include <algorithm>
#include <stdexcept>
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
        // A folder name that is no agent id, such as "bad name", is passed over without a message.
        auto id = AgentId::parse(name);
        if (!id) {
            continue;
        }
        // With an error_code a failed lookup leaves the agent out of the list instead of throwing.
        std::error_code error;
        if (std::filesystem::is_regular_file(context_path(state_home, *id), error)) {
            ids.push_back(std::move(*id));
        }
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

std::optional<FileContent> read_context(const std::filesystem::path& state_home, const AgentId& id) {
    return read_regular_file(context_path(state_home, id), max_state_file_bytes);
}

bool agent_folder_is_link(const std::filesystem::path& state_home, const AgentId& id) {
    return is_symlink_no_throw(psyche_agents_dir(state_home) / id.str());
}

namespace {

void refuse_linked_folder(const std::filesystem::path& state_home, const AgentId& id) {
    if (agent_folder_is_link(state_home, id)) {
        throw std::runtime_error((psyche_agents_dir(state_home) / id.str()).string() +
                                 " is a symbolic link; yarv only writes and removes inside the agents folder");
    }
}

}  // namespace

bool context_exists(const std::filesystem::path& state_home, const AgentId& id) {
    std::error_code error;
    // symlink_status does not follow a link at the file's own place, so a dangling link still
    // counts as existing.
    return std::filesystem::exists(std::filesystem::symlink_status(context_path(state_home, id), error));
}

ClearResult clear_context(const std::filesystem::path& state_home, const AgentId& id) {
    const std::filesystem::path file = context_path(state_home, id);
    refuse_linked_folder(state_home, id);
    if (!remove_file(file)) {
        return ClearResult::nothing_stored;
    }
    // Fails harmlessly when other files remain in the folder.
    remove_empty_directory(file.parent_path());
    return ClearResult::removed;
}

bool store_new_context(const std::filesystem::path& state_home, const AgentId& id, std::string_view bytes,
                       FileMode mode) {
    const std::filesystem::path file = context_path(state_home, id);
    // Must come before the folder is created and written to, since the system would follow a
    // linked folder to a place outside the agents tree.
    refuse_linked_folder(state_home, id);
    create_directories_or_throw(file.parent_path());
    return write_file_atomically(file, bytes, mode, Replace::forbidden);
}

}  // namespace yarv
