#include <cstring>

#include "bytes_memory.hpp"

namespace platform::detail {

// Without mremap the bytes are copied; doubling keeps the copies to about
// as many bytes as the buffer ends up holding.
char* grow_bytes(char* data, std::size_t used, std::size_t old_capacity, std::size_t new_capacity) noexcept {
    char* grown = map_bytes(new_capacity);
    if (grown == nullptr) return nullptr;
    if (used > 0) std::memcpy(grown, data, used);
    unmap_bytes(data, old_capacity);
    return grown;
}

}  // namespace platform::detail
