#include <fcntl.h>
#include <sys/stat.h>

#include "mount_point_posix.hpp"

namespace platform::detail {

// POSIX has no mount id: only a change of device shows a mount, so a bind
// mount of a directory of the same file system is not told apart.
bool mount_key_of(int dir, const char* name, MountKey& key) noexcept {
    struct stat info {};
    const int result = *name == '\0' ? ::fstat(dir, &info) : ::fstatat(dir, name, &info, AT_SYMLINK_NOFOLLOW);
    if (result != 0) return false;
    key.device = static_cast<std::uint64_t>(info.st_dev);
    key.mount_id = 0;
    key.has_mount_id = false;
    return true;
}

}  // namespace platform::detail
