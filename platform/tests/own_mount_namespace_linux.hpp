// Mounts a test makes live in a mount namespace of the test process's own,
// which its children share: one the test leaves (killed before its guards
// ran) goes with the process instead of staying on the machine.
#pragma once

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>

namespace platform_test {

// Entered once; false, with errno set, where this process may not.
inline bool in_own_mount_namespace() {
    static const int error = [] {
        if (::unshare(CLONE_NEWNS) != 0) return errno;
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return errno;
        return 0;
    }();
    errno = error;
    return error == 0;
}

}  // namespace platform_test
