#include "platform/temp_dir.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "mount_point_posix.hpp"
#include "platform/errors.hpp"
#include "unique_fd_posix.hpp"

namespace platform {
namespace {

using detail::MountKey;
using detail::UniqueFd;

// Where a walk stands: a chain of names on the walk's own stack, so that a
// path is written out only for what is reported.
struct Where {
    const Where* parent;
    const char* name;
};

std::string path_of(const Where* parent, const char* name) {
    std::string path = name;
    for (const Where* at = parent; at != nullptr; at = at->parent) {
        path.insert(0, 1, '/');
        path.insert(0, at->name);
    }
    return path;
}

// One removal: the mount it stays on and the mount points it met, which it
// neither enters nor removes.
struct Walk {
    MountKey mount;
    std::vector<std::filesystem::path> mounts;
};

std::error_code errno_code(int error) noexcept { return {error, std::generic_category()}; }

std::error_code leave_mount(Walk& walk, const Where* parent, const char* name) noexcept {
    try {
        walk.mounts.emplace_back(path_of(parent, name));
    } catch (...) {
        // Out of memory: unnamed, but still left alone and still an error.
    }
    return errno_code(EBUSY);
}

// Gives every real directory under `path` (itself included) rwx for its
// owner, so that it can be listed and emptied. Only lstat-ed directories on
// the walk's mount are touched, so neither a link nor a mount leads outside
// the tree.
void make_removable(const std::string& path, const MountKey& mount) noexcept {
    struct stat info {};
    if (::fstatat(AT_FDCWD, path.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(info.st_mode)) return;
    MountKey key;
    if (!detail::mount_key_of(AT_FDCWD, path.c_str(), key) || !key.same_mount(mount)) return;
    if ((info.st_mode & S_IRWXU) != S_IRWXU) {
        ::fchmodat(AT_FDCWD, path.c_str(), (info.st_mode & 07777) | S_IRWXU, AT_SYMLINK_NOFOLLOW);
    }
    // The names first, then the descent: one descriptor open at a time, at
    // any depth.
    std::vector<std::string> children;
    try {
        DIR* dir = ::opendir(path.c_str());
        if (dir == nullptr) return;
        while (const dirent* entry = ::readdir(dir)) {
            const std::string_view name(entry->d_name);
            if (name == "." || name == "..") continue;
            if (entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN) children.emplace_back(name);
        }
        ::closedir(dir);
        for (const auto& child : children) make_removable(path + "/" + child, mount);
    } catch (...) {
        // Out of memory: the retry below reports what is left.
    }
}

std::error_code remove_at(int parent, const Where* here, const char* name, unsigned char type, Walk& walk) noexcept;

// Removes everything in the directory open at `dir` (reached through
// `here`), which it closes; one descriptor per level. Goes on past an
// entry it cannot remove and returns the first error. Each directory is
// opened once and only directories are stat-ed: a sandbox is removed for
// every case.
std::error_code remove_contents(UniqueFd dir, const Where& here, Walk& walk) noexcept {
    DIR* stream = ::fdopendir(dir.get());
    if (stream == nullptr) return errno_code(errno);
    dir.release();
    std::error_code first;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(stream);
        if (entry == nullptr) {
            if (errno != 0 && !first) first = errno_code(errno);
            break;
        }
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        const std::error_code error = remove_at(::dirfd(stream), &here, entry->d_name, entry->d_type, walk);
        if (error && !first) first = error;
    }
    ::closedir(stream);
    return first;
}

// Unlinks what is not a directory. A file can be a mount point too (a bind
// mount of a file), which unlink refuses with EBUSY.
std::error_code unlink_file(int parent, const Where* here, const char* name, Walk& walk) noexcept {
    if (::unlinkat(parent, name, 0) == 0 || errno == ENOENT) return {};
    const int error = errno;
    MountKey key;
    if (error == EBUSY && detail::mount_key_of(parent, name, key) && !key.same_mount(walk.mount)) {
        return leave_mount(walk, here, name);
    }
    return errno_code(error);
}

// Removes `name` in `parent`, whatever it is; a link is removed, never
// followed, and a mount point is left with all it holds. What is already
// gone counts as removed.
std::error_code remove_at(int parent, const Where* here, const char* name, unsigned char type, Walk& walk) noexcept {
    if (type != DT_DIR && type != DT_UNKNOWN) {
        const std::error_code error = unlink_file(parent, here, name, walk);
        // EISDIR from Linux, EPERM from others: it was a directory after all.
        if (error != std::errc::is_a_directory && error != std::errc::operation_not_permitted) return error;
    }
    UniqueFd dir(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir.valid()) {
        if (errno == ENOENT) return {};
        if (errno == ENOTDIR || errno == ELOOP) return unlink_file(parent, here, name, walk);
        return errno_code(errno);
    }
    // Checked on the open directory: what is looked at is what is entered.
    MountKey key;
    if (!detail::mount_key_of(dir.get(), "", key)) return errno_code(errno);
    if (!key.same_mount(walk.mount)) {
        dir.reset();
        return leave_mount(walk, here, name);
    }
    const Where inside{here, name};
    const std::error_code contents = remove_contents(std::move(dir), inside, walk);
    if (::unlinkat(parent, name, AT_REMOVEDIR) == 0 || errno == ENOENT) return contents;
    return contents ? contents : errno_code(errno);
}

// The mount of the directory that holds `root`: the root itself may be a
// mount point, and is then left whole. Where that directory cannot be read,
// the root's own mount (the root is then not checked, what is under it is).
MountKey mount_around(const std::filesystem::path& root) noexcept {
    MountKey key;
    try {
        std::filesystem::path entry = root;
        if (!entry.has_filename()) entry = entry.parent_path();
        std::filesystem::path holder = entry.parent_path();
        if (holder.empty()) holder = ".";
        // Through "/.": a base that is a link to another file system
        // ($TMPDIR) counts as the directory it leads to.
        if (detail::mount_key_of(AT_FDCWD, (holder / ".").c_str(), key)) return key;
    } catch (...) {
    }
    if (!detail::mount_key_of(AT_FDCWD, root.c_str(), key)) key = MountKey{};
    return key;
}

TreeRemoval remove_once(const std::filesystem::path& root, const MountKey& mount) noexcept {
    Walk walk{mount, {}};
    const std::error_code error = remove_at(AT_FDCWD, nullptr, root.c_str(), DT_UNKNOWN, walk);
    return {error, std::move(walk.mounts)};
}

}  // namespace

TreeRemoval remove_tree_leaving_mounts(const std::filesystem::path& root) noexcept {
    const MountKey mount = mount_around(root);
    TreeRemoval first = remove_once(root, mount);
    if (!first.error) return first;
    try {
        make_removable(root.string(), mount);
    } catch (...) {
    }
    return remove_once(root, mount);
}

std::error_code remove_tree(const std::filesystem::path& root) noexcept { return remove_tree_leaving_mounts(root).error; }

TempDir TempDir::create(const char* name_prefix) {
    const char* tmpdir = std::getenv("TMPDIR");
    const std::filesystem::path base =
        (tmpdir != nullptr && *tmpdir != '\0') ? tmpdir : "/tmp";
    return create_in(base, name_prefix);
}

TempDir TempDir::create_in(const std::filesystem::path& base, const char* name_prefix) {
    // Absolute, so the path stays right if someone changes the working directory.
    std::error_code ec;
    std::filesystem::path absolute_base = std::filesystem::absolute(base, ec);
    if (ec) {
        throw std::system_error(ec, "cannot resolve temporary directory base " + base.string());
    }
    // Joined as text, as operator/ would join them: one is made per case.
    std::string pattern = absolute_base.native();
    if (pattern.empty() || pattern.back() != '/') pattern += '/';
    pattern += name_prefix;
    pattern += "XXXXXX";
    std::string name = pattern;
    if (::mkdtemp(name.data()) == nullptr) {
        throw_os_error(last_os_error(), "cannot create temporary directory " + pattern);
    }
    return TempDir(std::filesystem::path(std::move(name)));
}

}  // namespace platform
