#include <sys/mman.h>

#include "bytes_memory.hpp"

namespace platform::detail {
namespace {

// Below this a 2 MiB page would mostly hold nothing.
constexpr std::size_t kHugePagesFrom = 4 * 1024 * 1024;

}  // namespace

// mremap moves page tables instead of bytes, so peak memory stays close to
// the bytes held at any size.
char* grow_bytes(char* data, std::size_t, std::size_t old_capacity, std::size_t new_capacity) noexcept {
    void* grown = ::mremap(data, old_capacity, new_capacity, MREMAP_MAYMOVE);
    if (grown == MAP_FAILED) return nullptr;
    // First-touch page faults dominate the cost of a large capture, above
    // all in a VM; 2 MiB pages cut their number 512-fold. Advice only.
    if (new_capacity >= kHugePagesFrom) ::madvise(grown, new_capacity, MADV_HUGEPAGE);
    return static_cast<char*>(grown);
}

}  // namespace platform::detail
