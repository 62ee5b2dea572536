// The rule every agent id must pass before it may name anything on disk.
#pragma once

#include <compare>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace yarv {

inline constexpr std::size_t max_agent_id_bytes = 64;

// Why `text` is not an acceptable agent id, or nullopt when it is.
std::optional<std::string_view> agent_id_problem(std::string_view text) noexcept;

inline bool is_valid_agent_id(std::string_view text) noexcept {
    return !agent_id_problem(text).has_value();
}

// An id that passed the rule. Paths are only built from this type, so an
// unchecked string cannot reach the file system by accident.
class AgentId {
public:
    static std::optional<AgentId> parse(std::string_view text);

    const std::string& str() const noexcept { return text_; }

    friend bool operator==(const AgentId&, const AgentId&) = default;
    friend auto operator<=>(const AgentId&, const AgentId&) = default;

private:
    explicit AgentId(std::string text) : text_(std::move(text)) {}
    std::string text_;
};

}  // namespace yarv
