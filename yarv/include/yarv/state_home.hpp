// Where yarv keeps its state: QIV_HOME, else $HOME/.qiv.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace yarv {

struct Environment;

// Empty variables count as unset.
std::optional<std::filesystem::path> locate_state_home(const std::optional<std::string>& qiv_home,
                                                       const std::optional<std::string>& home);

std::optional<std::filesystem::path> locate_state_home(const Environment& env);

inline constexpr const char* state_home_missing_message =
    "error: cannot locate the state home: set QIV_HOME or HOME\n";

}  // namespace yarv
