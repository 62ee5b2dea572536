/*
 * Captures errno as an error code and puts such codes into words.
 */
#include "platform/errors.hpp"

#include <cerrno>

#include "libc_names_posix.hpp"

namespace platform {

// Call it straight after the failure: a later library call may overwrite errno.
std::error_code last_os_error() noexcept { return {errno, std::system_category()}; }

std::string describe_os_error(std::error_code error) {
    const std::string number = std::to_string(error.value());
    // Both categories carry errno values here.
    if (error.category() == std::system_category() || error.category() == std::generic_category()) {
        return detail::error_description(error.value()) + " (os error " + number + ")";
    }
    return error.message() + " (" + error.category().name() + " error " + number + ")";
}

}  // namespace platform
