/*
 * Picks the state directory from two optional settings, the first one taking precedence.
 */
#include "yarv/state_home.hpp"

#include "yarv/environment.hpp"
#include "yarv/file_io.hpp"

namespace yarv {

// An empty string counts as unset: "" for qiv_home with "/h" for home gives /h/.qiv. With neither
// usable the result is nullopt.
std::optional<std::filesystem::path> locate_state_home(const std::optional<std::string>& qiv_home,
                                                       const std::optional<std::string>& home) {
    if (qiv_home && !qiv_home->empty()) {
        return path_from_utf8(*qiv_home);
    }
    if (home && !home->empty()) {
        return path_from_utf8(*home) / ".qiv";
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> locate_state_home(const Environment& env) {
    return locate_state_home(env.qiv_home, env.home);
}

}  // namespace yarv
