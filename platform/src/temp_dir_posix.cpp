#include "platform/temp_dir.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>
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

}  // namespace

std::error_code remove_tree(const std::filesystem::path& root) noexcept {
    std::error_code error;
    std::filesystem::remove_all(root, error);
    if (!error) return error;
    make_removable(root.string());
    error.clear();
    std::filesystem::remove_all(root, error);
    return error;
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
    std::string pattern = (absolute_base / (std::string(name_prefix) + "XXXXXX")).string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) {
        throw_os_error(last_os_error(), "cannot create temporary directory " + pattern);
    }
    return TempDir(std::filesystem::path(buffer.data()));
}

}  // namespace platform
