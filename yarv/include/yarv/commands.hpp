// The `live` commands, one function each, after the arguments were parsed.
#pragma once

#include "yarv/environment.hpp"
#include "yarv/outcome.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace yarv {

// Reads only the include_offline choice from the command line: --all makes it true.
Outcome list_command(bool include_offline, const Environment& env);
Outcome list_psyches_command(const Environment& env);
// The 60-second minimum is checked in cli.cpp before this call, not by the type of the parameter.
Outcome pulse_wait_command(std::uint64_t seconds);
// The id arrives as typed, since the command line only counts operands.
Outcome psyche_download_command(std::string_view id_text, const Environment& env);
Outcome clear_psyche_command(std::string_view id_text, const Environment& env);
Outcome fork_command(std::string_view source_text, std::string_view new_text, const Environment& env);
Outcome pick_spec_command(const std::optional<std::string>& resolve, const Environment& env);

}  // namespace yarv
