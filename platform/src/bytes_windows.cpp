// A Bytes buffer's memory on Windows: a large range of address space is
// reserved at once and committed as the bytes grow, so growing within it
// copies nothing; only a buffer that outgrows its reservation moves.
#include <windows.h>

#include <algorithm>
#include <cstring>

#include "bytes_memory.hpp"

namespace platform::detail {
namespace {

// Address space only: 64-bit Windows has 128 TiB of it per process, so even
// hundreds of buffers at once take a sliver of it. Enough for the runner's
// default output limit without ever moving.
constexpr std::size_t kFirstReservation = sizeof(void*) >= 8 ? std::size_t{2} << 30 : std::size_t{16} << 20;

// How much of the reservation that starts at `base` lies from `base` on.
std::size_t reserved_size(char* base) noexcept {
    std::size_t size = 0;
    MEMORY_BASIC_INFORMATION info{};
    for (char* at = base; ::VirtualQuery(at, &info, sizeof info) == sizeof info; at += info.RegionSize) {
        if (info.AllocationBase != base || info.State == MEM_FREE) break;
        size += info.RegionSize;
    }
    return size;
}

char* reserve_and_commit(std::size_t reservation, std::size_t capacity) noexcept {
    auto* base = static_cast<char*>(::VirtualAlloc(nullptr, reservation, MEM_RESERVE, PAGE_NOACCESS));
    if (base == nullptr) return nullptr;
    if (::VirtualAlloc(base, capacity, MEM_COMMIT, PAGE_READWRITE) == nullptr) {
        ::VirtualFree(base, 0, MEM_RELEASE);
        return nullptr;
    }
    return base;
}

}  // namespace

char* map_bytes(std::size_t capacity) noexcept {
    // Committed pages read as zero until written.
    if (char* base = reserve_and_commit(std::max(capacity, kFirstReservation), capacity)) return base;
    return reserve_and_commit(capacity, capacity);
}

char* grow_bytes(char* data, std::size_t used, std::size_t old_capacity, std::size_t new_capacity) noexcept {
    if (new_capacity <= reserved_size(data) &&
        ::VirtualAlloc(data + old_capacity, new_capacity - old_capacity, MEM_COMMIT, PAGE_READWRITE) != nullptr) {
        return data;
    }
    // Room for a few more doublings before the next move.
    char* grown = reserve_and_commit(std::max(new_capacity * 4, kFirstReservation), new_capacity);
    if (grown == nullptr) grown = reserve_and_commit(new_capacity, new_capacity);
    if (grown == nullptr) return nullptr;
    if (used > 0) std::memcpy(grown, data, used);
    unmap_bytes(data, old_capacity);
    return grown;
}

void unmap_bytes(char* data, std::size_t /*capacity*/) noexcept { ::VirtualFree(data, 0, MEM_RELEASE); }

}  // namespace platform::detail
