/*
 * Backs Bytes buffers too large for the heap with private anonymous mappings; a failed mmap
 * becomes nullptr, which reserve_tail throws as std::bad_alloc.
 */
#include <sys/mman.h>

#include "bytes_memory.hpp"

namespace platform::detail {

char* map_bytes(std::size_t capacity) noexcept {
    void* mapped = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANON, -1, 0);
    return mapped == MAP_FAILED ? nullptr : static_cast<char*>(mapped);
}

void unmap_bytes(char* data, std::size_t capacity) noexcept { ::munmap(data, capacity); }

}  // namespace platform::detail
