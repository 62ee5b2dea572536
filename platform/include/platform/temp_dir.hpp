// A fresh, uniquely named directory in the system's temporary directory,
// removed with everything in it when the owner lets go.
#pragma once

#include <filesystem>
#include <system_error>
#include <vector>

namespace platform {

// What removing a tree left: the first error, none when the tree is gone,
// and the mount points found in it (the root itself included), each left
// untouched with all it holds.
struct TreeRemoval {
    std::error_code error;
    std::vector<std::filesystem::path> mounts;
};

class TempDir {
public:
    // Created in the system's temporary directory ($TMPDIR, else /tmp, on
    // POSIX), its name starting with the caller's `name_prefix`. Throws
    // std::system_error carrying the OS error when that fails.
    static TempDir create(const char* name_prefix);
    // The same under an explicit base directory; create() finds the system's
    // one and delegates here.
    static TempDir create_in(const std::filesystem::path& base, const char* name_prefix);

    TempDir(TempDir&& other) noexcept;
    TempDir& operator=(TempDir&& other) noexcept;
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    // Removes the directory as remove() does; errors are ignored.
    ~TempDir();

    // Removes the directory and everything in it now, as remove_tree does;
    // the error when that fails. Afterwards the destructor does nothing.
    std::error_code remove() noexcept;
    // The same, with the mount points it left. A directory whose removal
    // failed is not watched for its return (removed_temp_dirs_back).
    TreeRemoval remove_leaving_mounts() noexcept;

    const std::filesystem::path& path() const noexcept { return path_; }
    // Leaves the directory on disk when this object is destroyed.
    void keep() noexcept { keep_ = true; }

private:
    explicit TempDir(std::filesystem::path path) noexcept : path_(std::move(path)) {}
    std::filesystem::path path_;
    bool keep_ = false;
};

// The directories that TempDir objects of this process removed and that
// exist again: a process left running writes there. When the process ends
// normally, each one still back is named on stderr ("the temporary directory
// <path> reappeared after its removal: ...") and removed again.
std::vector<std::filesystem::path> removed_temp_dirs_back();

// Removes a directory tree. A directory inside that its owner cannot list or
// change (a tool's chmod 000) is given back rwx for the owner and the removal
// tried again; symbolic links are never followed, and another file system
// mounted in the tree is never entered: it is left, and so are the
// directories that hold it. On Linux a mount is told by its mount id, so a
// bind mount of a directory of the same file system is left too; elsewhere
// by its device alone. Returns the first error of the last attempt, none
// when the tree is gone.
std::error_code remove_tree(const std::filesystem::path& root) noexcept;
// The same, with the mount points it left.
TreeRemoval remove_tree_leaving_mounts(const std::filesystem::path& root) noexcept;

}  // namespace platform
