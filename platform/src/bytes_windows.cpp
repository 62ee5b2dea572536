// The capture buffer's memory on Windows: a large range of address space is
// reserved up front and committed as the bytes grow, so that growing within
// it copies nothing; only a buffer that outgrows its reservation moves.
#include "platform/bytes.hpp"

#include <windows.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

namespace platform {
namespace {

constexpr std::size_t kFirstCapacity = 64 * 1024;
// Address space only: 64-bit Windows has 128 TiB of it per process, so even
// hundreds of buffers at once take a sliver. Enough for the runner's default
// output limit without ever moving.
constexpr std::size_t kFirstReservation = sizeof(void*) >= 8 ? std::size_t{2} << 30 : std::size_t{16} << 20;

std::size_t capacity_for(std::size_t needed) {
    constexpr std::size_t kLargest = std::size_t{1} << (std::numeric_limits<std::size_t>::digits - 1);
    if (needed > kLargest) throw std::bad_alloc();
    return std::bit_ceil(std::max(needed, kFirstCapacity));
}

// The size of the reservation that starts at `base`.
std::size_t reserved_size(const char* base) noexcept {
    std::size_t size = 0;
    MEMORY_BASIC_INFORMATION info{};
    for (const char* at = base; ::VirtualQuery(at, &info, sizeof info) == sizeof info; at += info.RegionSize) {
        if (info.AllocationBase != base || info.State == MEM_FREE) break;
        size += info.RegionSize;
    }
    return size;
}

}  // namespace

Bytes::Bytes(Bytes&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

Bytes& Bytes::operator=(Bytes&& other) noexcept {
    if (this != &other) {
        release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

Bytes::~Bytes() { release(); }

void Bytes::release() noexcept {
    if (data_ != nullptr) ::VirtualFree(data_, 0, MEM_RELEASE);
    data_ = nullptr;
    size_ = 0;
    capacity_ = 0;
}

std::span<char> Bytes::reserve_tail(std::size_t min_free) {
    if (capacity_ - size_ < min_free) {
        if (min_free > std::numeric_limits<std::size_t>::max() - size_) throw std::bad_alloc();
        const std::size_t capacity = capacity_for(std::max(size_ + min_free, capacity_ * 2));
        if (data_ != nullptr && capacity <= reserved_size(data_) &&
            ::VirtualAlloc(data_ + capacity_, capacity - capacity_, MEM_COMMIT, PAGE_READWRITE) != nullptr) {
            capacity_ = capacity;
        } else {
            const std::size_t reservation = std::max(capacity * 2, kFirstReservation);
            char* grown = static_cast<char*>(::VirtualAlloc(nullptr, reservation, MEM_RESERVE, PAGE_NOACCESS));
            if (grown == nullptr) grown = static_cast<char*>(::VirtualAlloc(nullptr, capacity, MEM_RESERVE, PAGE_NOACCESS));
            if (grown == nullptr || ::VirtualAlloc(grown, capacity, MEM_COMMIT, PAGE_READWRITE) == nullptr) {
                if (grown != nullptr) ::VirtualFree(grown, 0, MEM_RELEASE);
                throw std::bad_alloc();
            }
            if (size_ > 0) std::memcpy(grown, data_, size_);
            if (data_ != nullptr) ::VirtualFree(data_, 0, MEM_RELEASE);
            data_ = grown;
            capacity_ = capacity;
        }
    }
    return {data_ + size_, capacity_ - size_};
}

}  // namespace platform
