// Where a Bytes buffer lives: an anonymous mapping, grown in place of a
// copy where the OS can move pages (Linux mremap) and by copy elsewhere.
#pragma once

#include <cstddef>

namespace platform::detail {

// A fresh zero-filled mapping; nullptr when there is no room.
char* map_bytes(std::size_t capacity) noexcept;
// A mapping of new_capacity (> old_capacity) that holds the first `used`
// bytes of `data`, which is then no longer valid; nullptr, with `data` left
// as it was, when there is no room.
char* grow_bytes(char* data, std::size_t used, std::size_t old_capacity, std::size_t new_capacity) noexcept;
void unmap_bytes(char* data, std::size_t capacity) noexcept;

}  // namespace platform::detail
