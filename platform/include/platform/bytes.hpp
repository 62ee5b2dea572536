// A growable byte buffer for captured output. Up to 64 KiB it lives on the
// heap; past that in an anonymous mapping, which on Linux grows with
// mremap, moving page tables instead of copying, so peak memory stays close
// to the bytes held at any size. Elsewhere a mapping grows by copy, and a
// growth step briefly holds both copies.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>

namespace platform {

class Bytes {
public:
    Bytes() noexcept = default;
    Bytes(Bytes&& other) noexcept;
    Bytes& operator=(Bytes&& other) noexcept;
    Bytes(const Bytes&) = delete;
    Bytes& operator=(const Bytes&) = delete;
    ~Bytes();

    std::string_view view() const noexcept { return {data_, size_}; }
    operator std::string_view() const noexcept { return view(); }
    // Not NUL-terminated; nullptr while nothing was ever reserved.
    const char* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    std::size_t capacity() const noexcept { return capacity_; }
    std::string str() const { return std::string(view()); }

    // The spare room after the bytes, at least `min_free` long, grown first
    // when needed. Fill a prefix, then commit() its length.
    // Throws std::bad_alloc and leaves the buffer as it was when the room
    // cannot be had.
    std::span<char> reserve_tail(std::size_t min_free);
    // Makes the first n bytes of the spare room part of the content.
    // n must not exceed what the last reserve_tail() returned.
    void commit(std::size_t n) noexcept { size_ += n; }
    void append(std::string_view bytes);

    friend bool operator==(const Bytes& a, std::string_view b) noexcept { return a.view() == b; }
    friend bool operator==(const Bytes& a, const Bytes& b) noexcept { return a.view() == b.view(); }

private:
    void release() noexcept;

    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// The raw bytes, unchanged.
std::ostream& operator<<(std::ostream& os, const Bytes& bytes);

// For GoogleTest: quoted with C escapes, so that a failed comparison shows
// control bytes and line ends and gets a line diff as strings do; long
// content is cut.
void PrintTo(const Bytes& bytes, std::ostream* os);

}  // namespace platform
