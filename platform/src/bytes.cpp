#include "platform/bytes.hpp"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <ostream>
#include <utility>

#include "bytes_memory.hpp"
#include "platform/text_view.hpp"

namespace platform {
namespace {

// Most captures are a few lines: they live on the heap, where a mapping of
// their own would cost a map and an unmap per stream (and the unmap a TLB
// shootdown once a spawned child has shared the address space).
constexpr std::size_t kFirstCapacity = 4 * 1024;
constexpr std::size_t kHeapCapacity = 64 * 1024;
// Powers of two: past 2 MiB each one is a whole number of huge pages, which
// Linux then places on a huge-page boundary, so mremap can move whole
// page-middle-directory entries.
std::size_t capacity_for(std::size_t needed) {
    constexpr std::size_t kLargest = std::size_t{1} << (std::numeric_limits<std::size_t>::digits - 1);
    if (needed > kLargest) throw std::bad_alloc();
    return std::bit_ceil(std::max(needed, kFirstCapacity));
}

bool on_heap(std::size_t capacity) noexcept { return capacity <= kHeapCapacity; }

// Room of `capacity` holding the first `used` bytes of `data` (of
// `old_capacity`), or nullptr with `data` left as it was.
char* regrow(char* data, std::size_t used, std::size_t old_capacity, std::size_t capacity) noexcept {
    if (on_heap(capacity)) return static_cast<char*>(std::realloc(data, capacity));
    if (data == nullptr) return detail::map_bytes(capacity);
    if (!on_heap(old_capacity)) return detail::grow_bytes(data, used, old_capacity, capacity);
    char* mapped = detail::map_bytes(capacity);
    if (mapped == nullptr) return nullptr;
    std::memcpy(mapped, data, used);
    std::free(data);
    return mapped;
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
    if (data_ != nullptr) {
        if (on_heap(capacity_)) {
            std::free(data_);
        } else {
            detail::unmap_bytes(data_, capacity_);
        }
    }
    data_ = nullptr;
    size_ = 0;
    capacity_ = 0;
}

std::span<char> Bytes::reserve_tail(std::size_t min_free) {
    if (capacity_ - size_ < min_free) {
        if (min_free > std::numeric_limits<std::size_t>::max() - size_) throw std::bad_alloc();
        // Doubling keeps the number of grow steps logarithmic; the room
        // beyond what is written is only address space until touched.
        const std::size_t capacity = capacity_for(std::max(size_ + min_free, capacity_ * 2));
        char* grown = regrow(data_, size_, capacity_, capacity);
        if (grown == nullptr) throw std::bad_alloc();
        data_ = grown;
        capacity_ = capacity;
    }
    return {data_ + size_, capacity_ - size_};
}

void Bytes::append(std::string_view bytes) {
    if (bytes.empty()) return;
    std::memcpy(reserve_tail(bytes.size()).data(), bytes.data(), bytes.size());
    commit(bytes.size());
}

std::ostream& operator<<(std::ostream& os, const Bytes& bytes) {
    return os.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void PrintTo(const Bytes& bytes, std::ostream* os) {
    constexpr std::size_t kShown = 64 * 1024;
    const std::string_view all = bytes.view();
    const std::string_view shown = all.substr(0, kShown);
    // Valid text keeps its characters readable; anything else shows bytes.
    const bool text = is_valid_utf8(all);
    *os << '"';
    for (const char c : shown) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"': *os << "\\\""; break;
            case '\\': *os << "\\\\"; break;
            case '\n': *os << "\\n"; break;
            case '\r': *os << "\\r"; break;
            case '\t': *os << "\\t"; break;
            default:
                if (byte < 0x20 || byte == 0x7F || (byte >= 0x80 && !text)) {
                    char escaped[5];
                    std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
                    *os << escaped;
                } else {
                    *os << c;
                }
        }
    }
    *os << '"';
    if (shown.size() < all.size()) *os << "... (" << all.size() << " bytes in all)";
}

}  // namespace platform
