// Holding the stop signals over a short, bounded step that must not be cut
// off midway: the sweep between freezing what a tool left (SIGSTOP) and
// killing it. A stop signal whose action would end the process is kept
// until the hold ends and then delivered; one the caller handles is handled
// at once, as without the hold.
#pragma once

namespace platform::detail {

class StopSignalHold {
public:
    StopSignalHold() noexcept;
    StopSignalHold(const StopSignalHold&) = delete;
    StopSignalHold& operator=(const StopSignalHold&) = delete;
    ~StopSignalHold();
};

}  // namespace platform::detail
