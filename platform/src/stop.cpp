/*
 * Turns a noted stop signal into an exception that names it.
 */
#include "platform/stop.hpp"

namespace platform {

Interrupted::Interrupted(int signal_number) : std::runtime_error("stopped by " + signal_name(signal_number)) {}

void throw_if_interrupted() {
    // Reading does not clear the signal, so later calls throw too.
    if (const int signal_number = stop_signal(); signal_number != 0) throw Interrupted(signal_number);
}

}  // namespace platform
