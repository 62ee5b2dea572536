#include "platform/temp_dir.hpp"

#include <cstdio>
#include <deque>
#include <mutex>
#include <utility>

namespace platform {
namespace {

// The directories this process removed. A process left running (a daemon
// that no sweep could reach) may create one again, and nothing else would
// ever tell: when this process ends, each one back is named and removed again.
class RemovedDirs {
public:
    void add(const std::filesystem::path& path) noexcept {
        try {
            const std::lock_guard lock(mutex_);
            if (paths_.size() == kKept) paths_.pop_front();
            paths_.push_back(path);
        } catch (...) {
            // Out of memory: this one goes unwatched.
        }
    }

    std::vector<std::filesystem::path> back() {
        const std::lock_guard lock(mutex_);
        std::vector<std::filesystem::path> found;
        for (const auto& path : paths_) {
            std::error_code error;
            if (std::filesystem::exists(std::filesystem::symlink_status(path, error))) found.push_back(path);
        }
        return found;
    }

    ~RemovedDirs() {
        try {
            for (const auto& path : back()) {
                const std::string line = "the temporary directory " + path.string() +
                                         " reappeared after its removal: a process left running still writes there\n";
                std::fputs(line.c_str(), stderr);
                remove_tree(path);
            }
        } catch (...) {
        }
    }

private:
    static constexpr std::size_t kKept = 10000;
    std::mutex mutex_;
    std::deque<std::filesystem::path> paths_;
};

RemovedDirs& removed_dirs() {
    static RemovedDirs instance;
    return instance;
}

}  // namespace

TempDir::TempDir(TempDir&& other) noexcept : path_(std::exchange(other.path_, {})), keep_(other.keep_) {}

TempDir& TempDir::operator=(TempDir&& other) noexcept {
    if (this != &other) {
        TempDir old(std::move(*this));
        path_ = std::exchange(other.path_, {});
        keep_ = other.keep_;
    }
    return *this;
}

TreeRemoval TempDir::remove_leaving_mounts() noexcept {
    if (path_.empty()) return {};
    TreeRemoval removal = remove_tree_leaving_mounts(path_);
    // What is still there was never gone: it cannot come back.
    if (!removal.error) removed_dirs().add(path_);
    path_.clear();
    return removal;
}

std::error_code TempDir::remove() noexcept { return remove_leaving_mounts().error; }

std::vector<std::filesystem::path> removed_temp_dirs_back() { return removed_dirs().back(); }

TempDir::~TempDir() {
    if (path_.empty() || keep_) return;
    remove();
}

}  // namespace platform
