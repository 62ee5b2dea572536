/*
 * Checks an id in order of emptiness, length, first byte and then every byte, and the first failed
 * check supplies the message. AgentId::parse builds an id only when no check objects.
 */
#include "yarv/agent_id.hpp"

namespace yarv {
namespace {

bool is_id_byte(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.';
}

}  // namespace

std::optional<std::string_view> agent_id_problem(std::string_view text) noexcept {
    if (text.empty()) {
        return "it is empty";
    }
    // The message spells out the limit, so it must change together with max_agent_id_bytes.
    if (text.size() > max_agent_id_bytes) {
        return "it is longer than 64 bytes";
    }
    // A leading '.' covers "." and ".."; a leading '-' would read as an option.
    if (text.front() == '.' || text.front() == '-') {
        return "it starts with '.' or '-'";
    }
    // Dots after the first byte pass, so "a..b" is accepted; separators such as '/' are not.
    for (const char c : text) {
        if (!is_id_byte(c)) {
            return "only ASCII letters, digits, '-', '_' and '.' are allowed";
        }
    }
    return std::nullopt;
}

std::optional<AgentId> AgentId::parse(std::string_view text) {
    if (agent_id_problem(text)) {
        return std::nullopt;
    }
    return AgentId(std::string(text));
}

}  // namespace yarv
