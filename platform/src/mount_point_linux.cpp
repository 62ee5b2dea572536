#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "mount_point_posix.hpp"

#ifndef STATX_MNT_ID
#define STATX_MNT_ID 0x1000U
#endif

namespace platform::detail {

// The mount id tells a bind mount of a directory of the same file system,
// which has the same device. Kernels before 5.8 leave it out of the mask:
// the device alone decides there.
bool mount_key_of(int dir, const char* name, MountKey& key) noexcept {
    struct statx info {};
    const int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (*name == '\0' ? AT_EMPTY_PATH : 0);
    if (::statx(dir, name, flags, STATX_MNT_ID, &info) != 0) return false;
    key.device = makedev(info.stx_dev_major, info.stx_dev_minor);
    key.has_mount_id = (info.stx_mask & STATX_MNT_ID) != 0;
    key.mount_id = key.has_mount_id ? info.stx_mnt_id : 0;
    return true;
}

}  // namespace platform::detail
