// rand_s is declared only on request, before the first include of stdlib.h.
#define _CRT_RAND_S
#include <stdlib.h>

#include "random_windows.hpp"

#include <windows.h>

#include <system_error>

namespace platform::windows {

std::uint64_t random_64() {
    unsigned int high = 0;
    unsigned int low = 0;
    if (::rand_s(&high) != 0 || ::rand_s(&low) != 0) {
        throw std::system_error(ERROR_INTERNAL_ERROR, std::system_category(), "cannot draw a random number");
    }
    return (std::uint64_t{high} << 32) | low;
}

}  // namespace platform::windows
