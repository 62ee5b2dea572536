// Reading a child's output pipe into its capture, bounded by the run's
// output limit. Apart from the run loop so that tests can hand it
// descriptors that fail.
#pragma once

#include <cstdint>
#include <string>

#include "platform/bytes.hpp"

namespace platform::detail {

enum class PipeState { open, finished, over_limit };

// Appends what is ready on a non-blocking pipe. `finished` at EOF;
// `over_limit` once the capture holds more than `limit` bytes (at most
// limit + 1 are kept, and nothing more is read). Throws std::system_error
// with the OS error when a read fails, `what` as its text.
PipeState drain_ready(int fd, Bytes& capture, std::uint64_t limit, const std::string& what);

struct PipeRest {
    bool held_open = false;  // a writer is still there
    bool over_limit = false;
};

// What a pipe holds once the child has exited, without waiting for writers
// that are still alive. Throws as drain_ready does.
PipeRest drain_rest(int fd, Bytes& capture, std::uint64_t limit, const std::string& what);

}  // namespace platform::detail
