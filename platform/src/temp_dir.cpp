#include "platform/temp_dir.hpp"

#include <utility>

namespace platform {

TempDir::TempDir(TempDir&& other) noexcept : path_(std::exchange(other.path_, {})), keep_(other.keep_) {}

TempDir& TempDir::operator=(TempDir&& other) noexcept {
    if (this != &other) {
        TempDir old(std::move(*this));
        path_ = std::exchange(other.path_, {});
        keep_ = other.keep_;
    }
    return *this;
}

std::error_code TempDir::remove() noexcept {
    if (path_.empty()) return {};
    const std::error_code error = remove_tree(path_);
    path_.clear();
    return error;
}

TempDir::~TempDir() {
    if (path_.empty() || keep_) return;
    remove();
}

}  // namespace platform
