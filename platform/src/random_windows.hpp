// Unpredictable numbers for names that must not clash (pipes, directories).
#pragma once

#include <cstdint>

namespace platform::windows {

// From the OS's generator; throws std::system_error when it fails.
std::uint64_t random_64();

}  // namespace platform::windows
