#include "platform/temp_dir.hpp"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace platform {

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
        const int error = errno;
        throw std::system_error(error, std::generic_category(),
                                "cannot create temporary directory " + pattern);
    }
    return TempDir(std::filesystem::path(buffer.data()));
}

TempDir::TempDir(TempDir&& other) noexcept
    : path_(std::exchange(other.path_, {})), keep_(other.keep_) {}

TempDir& TempDir::operator=(TempDir&& other) noexcept {
    if (this != &other) {
        TempDir old(std::move(*this));
        path_ = std::exchange(other.path_, {});
        keep_ = other.keep_;
    }
    return *this;
}

TempDir::~TempDir() {
    if (path_.empty() || keep_) {
        return;
    }
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace platform
