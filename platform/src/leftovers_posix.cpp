#include "leftovers_posix.hpp"

namespace platform::detail {

// Without a sub-reaper, a process that left the tool's group is out of
// reach; the runner still kills the group.
Leftovers::Leftovers() = default;
Leftovers::~Leftovers() = default;

std::string run_mark() { return {}; }

void Leftovers::attach(pid_t child, const std::string&) noexcept { child_ = child; }

std::vector<LeftProcess> Leftovers::end_all() noexcept {
    swept_ = true;
    return {};
}

}  // namespace platform::detail
