// Operating-system errors as std::error_code: one way to take the last one,
// one to throw it, one to describe it, for the platform layer and its users.
#pragma once

#include <string>
#include <system_error>

namespace platform {

// The calling thread's last OS error (errno on POSIX, GetLastError() on
// Windows), in std::system_category().
std::error_code last_os_error() noexcept;

// Throws std::system_error(error, what).
[[noreturn]] void throw_os_error(std::error_code error, const std::string& what);

// "No such file or directory (os error 2)": the OS's own text and the code.
// Codes of other categories read as their message and their value.
std::string describe_os_error(std::error_code error);

}  // namespace platform
