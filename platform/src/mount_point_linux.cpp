#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>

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
    if (::statx(dir, name, flags, STATX_MNT_ID, &info) != 0) {
        // A seccomp filter that predates statx refuses it (ENOSYS or EPERM):
        // the device alone then decides, as on other systems.
        if (errno != ENOSYS && errno != EPERM) return false;
        struct stat plain {};
        const int result = *name == '\0' ? ::fstat(dir, &plain) : ::fstatat(dir, name, &plain, AT_SYMLINK_NOFOLLOW);
        if (result != 0) return false;
        key.device = static_cast<std::uint64_t>(plain.st_dev);
        key.has_mount_id = false;
        key.mount_id = 0;
        return true;
    }
    key.device = makedev(info.stx_dev_major, info.stx_dev_minor);
    key.has_mount_id = (info.stx_mask & STATX_MNT_ID) != 0;
    key.mount_id = key.has_mount_id ? info.stx_mnt_id : 0;
    return true;
}

}  // namespace platform::detail
