/*
 * Throws an error code together with its context as std::system_error.
 */
#include "platform/errors.hpp"

namespace platform {

void throw_os_error(std::error_code error, const std::string& what) { throw std::system_error(error, what); }

}  // namespace platform
