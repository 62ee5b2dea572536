#include "stop_registry_posix.hpp"

namespace platform::detail {

// Without a sub-reaper a daemon a tool started is init's, not ours: a
// parent read here would tell nothing.
pid_t parent_process(pid_t) noexcept { return kUnknown; }

}  // namespace platform::detail
