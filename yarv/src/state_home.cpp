#include "yarv/state_home.hpp"

#include "yarv/environment.hpp"

namespace yarv {

std::optional<std::filesystem::path> locate_state_home(const std::optional<std::string>& qiv_home,
                                                       const std::optional<std::string>& home) {
    if (qiv_home && !qiv_home->empty()) {
        return std::filesystem::path(*qiv_home);
    }
    if (home && !home->empty()) {
        return std::filesystem::path(*home) / ".qiv";
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> locate_state_home(const Environment& env) {
    return locate_state_home(env.qiv_home, env.home);
}

}  // namespace yarv
