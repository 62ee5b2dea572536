// Stored contexts: <state>/psyches/tracked/agents/<id>/live_context.md.
#pragma once

#include "yarv/agent_id.hpp"
#include "yarv/file_io.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace yarv {

std::filesystem::path psyche_agents_dir(const std::filesystem::path& state_home);
std::filesystem::path context_path(const std::filesystem::path& state_home, const AgentId& id);

// Agents whose folder holds a context file, sorted; folder names failing the
// id rule are skipped.
std::vector<AgentId> agents_with_context(const std::filesystem::path& state_home);

// Throws FileError for anything but a regular file of sane size.
std::optional<FileContent> read_context(const std::filesystem::path& state_home, const AgentId& id);

// True when anything at all sits at the context path, even a broken link.
bool context_exists(const std::filesystem::path& state_home, const AgentId& id);

// True when the agent's own folder is a symbolic link: whatever it points at
// lies outside the agents folder, so nothing is written or removed through it.
bool agent_folder_is_link(const std::filesystem::path& state_home, const AgentId& id);

enum class ClearResult { removed, nothing_stored };

// Removes the context and then the agent's folder if that left it empty.
// Throws when the agent's folder is a link.
ClearResult clear_context(const std::filesystem::path& state_home, const AgentId& id);

// Stores a context for an agent that has none (creating folders as needed);
// false when one appeared meanwhile, which is then left untouched. Throws
// when the agent's folder is a link.
bool store_new_context(const std::filesystem::path& state_home, const AgentId& id, std::string_view bytes,
                       FileMode mode);

}  // namespace yarv
