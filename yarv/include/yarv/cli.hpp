// Command-line parsing and dispatch, with argument-parser style messages
// (usage errors exit 2, runtime failures exit 1).
#pragma once

#include "yarv/environment.hpp"
#include "yarv/outcome.hpp"

#include <span>
#include <string>

namespace yarv {

// `args` excludes the program name. Never throws.
Outcome run_cli(std::span<const std::string> args, const Environment& env);

}  // namespace yarv
