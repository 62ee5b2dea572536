/*
 * Looks error texts and signal names up through glibc's own calls, turning the null they give for
 * an unknown number into a fallback string.
 */
#include "libc_names_posix.hpp"

#include <signal.h>
#include <string.h>

namespace platform::detail {

std::string error_description(int errno_value) {
    // Unlike strerror, thread-safe and never translated.
    if (const char* text = ::strerrordesc_np(errno_value)) return text;
    return "Unknown error " + std::to_string(errno_value);
}

std::string signal_abbreviation(int signal_number) {
    const char* abbreviation = ::sigabbrev_np(signal_number);
    return abbreviation != nullptr ? abbreviation : "";
}

}  // namespace platform::detail
