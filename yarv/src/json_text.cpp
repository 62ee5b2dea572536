#include "yarv/json_text.hpp"

namespace yarv {

std::string compact_json(const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string json_quote(std::string_view text) {
    return compact_json(nlohmann::ordered_json(std::string(text)));
}

}  // namespace yarv
