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

#include "platform/errors.hpp"

namespace platform {
namespace {

// Gives every real directory under `path` (itself included) rwx for its
// owner, so that it can be listed and emptied. Only lstat-ed directories are
// touched, so a link never leads outside the tree.
void make_removable(const std::string& path) noexcept {
    struct stat info {};
    if (::fstatat(AT_FDCWD, path.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(info.st_mode)) return;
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
        for (const auto& child : children) make_removable(path + "/" + child);
    } catch (...) {
        // Out of memory: the retry below reports what is left.
    }
}

std::error_code errno_code(int error) noexcept { return {error, std::generic_category()}; }

std::error_code remove_at(int parent, const char* name, unsigned char type) noexcept;

// Removes everything in the directory open at `dir`, which it then closes;
// one descriptor per level. Goes on past an entry it cannot remove and
// returns the first error. Each directory is opened once and no entry is
// stat-ed: a sandbox is removed for every case.
std::error_code remove_contents(int dir) noexcept {
    DIR* stream = ::fdopendir(dir);
    if (stream == nullptr) {
        const std::error_code error = errno_code(errno);
        ::close(dir);
        return error;
    }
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
        const std::error_code error = remove_at(::dirfd(stream), entry->d_name, entry->d_type);
        if (error && !first) first = error;
    }
    ::closedir(stream);
    return first;
}

// Removes `name` in `parent`, whatever it is; a link is removed, never
// followed. What is already gone counts as removed.
std::error_code remove_at(int parent, const char* name, unsigned char type) noexcept {
    if (type != DT_DIR && type != DT_UNKNOWN) {
        if (::unlinkat(parent, name, 0) == 0 || errno == ENOENT) return {};
        // EISDIR from Linux, EPERM from others: it was a directory after all.
        if (errno != EISDIR && errno != EPERM) return errno_code(errno);
    }
    const int dir = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) {
        if (errno == ENOENT) return {};
        if (errno == ENOTDIR || errno == ELOOP) {
            if (::unlinkat(parent, name, 0) == 0 || errno == ENOENT) return {};
        }
        return errno_code(errno);
    }
    const std::error_code contents = remove_contents(dir);
    if (::unlinkat(parent, name, AT_REMOVEDIR) == 0 || errno == ENOENT) return contents;
    return contents ? contents : errno_code(errno);
}

std::error_code remove_once(const std::filesystem::path& root) noexcept {
    return remove_at(AT_FDCWD, root.c_str(), DT_UNKNOWN);
}

}  // namespace

std::error_code remove_tree(const std::filesystem::path& root) noexcept {
    if (!remove_once(root)) return {};
    make_removable(root.string());
    return remove_once(root);
}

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
