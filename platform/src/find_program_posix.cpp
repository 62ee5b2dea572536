/*
 * Gives POSIX as the host's path syntax, a fixed answer.
 */
#include "platform/find_program.hpp"

namespace platform {

PathSyntax host_path_syntax() noexcept { return PathSyntax::posix; }

}  // namespace platform
