// The runs that a stop signal must end at once: the runner registers each
// child's process group here while the child runs, and the stop handler
// (stop_*.cpp) kills every registered one.
#pragma once

#include <cstdint>

namespace platform::detail {

// Lock-free, so the signal handler may read the registry.
class TrackedGroup {
public:
    // POSIX: the process group id.
    explicit TrackedGroup(std::int64_t group) noexcept;
    TrackedGroup(const TrackedGroup&) = delete;
    TrackedGroup& operator=(const TrackedGroup&) = delete;
    ~TrackedGroup();

private:
    int slot_ = -1;
};

}  // namespace platform::detail
