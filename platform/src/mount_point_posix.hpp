// Telling one mounted file system from another while a tree is removed
// (mount_point_linux.cpp, mount_point_posix.cpp).
#pragma once

#include <cstdint>

namespace platform::detail {

// Which mount a file lies on, as closely as this system can tell.
struct MountKey {
    std::uint64_t device = 0;
    std::uint64_t mount_id = 0;
    // Without a mount id the device alone decides, and a bind mount of a
    // directory of the same file system goes unseen.
    bool has_mount_id = false;

    bool same_mount(const MountKey& other) const noexcept {
        if (has_mount_id && other.has_mount_id) return mount_id == other.mount_id;
        return device == other.device;
    }
};

// The mount of `name` in the directory open at `dir` (AT_FDCWD for the
// working directory), or of `dir` itself when `name` is empty. A final link
// is not followed. False, with errno set, when it cannot be read.
bool mount_key_of(int dir, const char* name, MountKey& key) noexcept;

}  // namespace platform::detail
