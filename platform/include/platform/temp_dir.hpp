// A fresh, uniquely named directory in the system's temporary directory,
// removed with everything in it when the owner lets go.
#pragma once

#include <filesystem>

namespace platform {

class TempDir {
public:
    // Created under $TMPDIR (or /tmp) with mkdtemp. Throws
    // std::system_error carrying the OS error when that fails.
    static TempDir create(const char* name_prefix = "golden_live-");
    // The same under an explicit base directory; create() reads the
    // environment and delegates here.
    static TempDir create_in(const std::filesystem::path& base,
                             const char* name_prefix = "golden_live-");

    TempDir(TempDir&& other) noexcept;
    TempDir& operator=(TempDir&& other) noexcept;
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    // Removes the directory recursively; errors are ignored.
    ~TempDir();

    const std::filesystem::path& path() const noexcept { return path_; }
    // Leaves the directory on disk when this object is destroyed.
    void keep() noexcept { keep_ = true; }

private:
    explicit TempDir(std::filesystem::path path) noexcept : path_(std::move(path)) {}
    std::filesystem::path path_;
    bool keep_ = false;
};

}  // namespace platform
