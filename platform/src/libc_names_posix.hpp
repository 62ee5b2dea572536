// Names the C library knows for error numbers and signals. glibc has
// thread-safe, locale-free calls for both; elsewhere strerror_r and a table.
#pragma once

#include <string>

namespace platform::detail {

// "No such file or directory"; "Unknown error 100000" for an unknown number.
std::string error_description(int errno_value);

// "SEGV" for SIGSEGV; empty for a number without a name.
std::string signal_abbreviation(int signal_number);

}  // namespace platform::detail
