// Fault injection for the end-to-end tests, preloaded into yarv with
// LD_PRELOAD. YARV_FAULT="op:pattern:nth:action[,...]" makes the nth call of
// op (link, rename, unlink, fsync) whose path contains pattern (ends with
// it, when the pattern ends in '$') either die with SIGKILL ("kill") or fail
// with that errno number. For link and rename the path is the new name; for
// fsync the file the descriptor names.

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

std::atomic<int> seen[8];

// -1: go on; otherwise the errno to fail with.
int fault_for(std::string_view op, std::string_view path) {
    const char* faults = std::getenv("YARV_FAULT");
    if (faults == nullptr) {
        return -1;
    }
    std::string_view rest(faults);
    int index = 0;
    while (!rest.empty() && index < 8) {
        const auto comma = rest.find(',');
        std::string_view item = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
        const auto a = item.find(':');
        const auto b = item.find(':', a + 1);
        const auto c = item.find(':', b + 1);
        const int slot = index++;
        if (a == std::string_view::npos || b == std::string_view::npos || c == std::string_view::npos ||
            item.substr(0, a) != op) {
            continue;
        }
        std::string_view pattern = item.substr(a + 1, b - a - 1);
        const bool anchored = !pattern.empty() && pattern.back() == '$';
        if (anchored) {
            pattern.remove_suffix(1);
        }
        const bool match = anchored ? path.size() >= pattern.size() &&
                                          path.substr(path.size() - pattern.size()) == pattern
                                    : path.find(pattern) != std::string_view::npos;
        if (!match) {
            continue;
        }
        const int nth = std::atoi(std::string(item.substr(b + 1, c - b - 1)).c_str());
        if (++seen[slot] != nth) {
            continue;
        }
        const std::string_view action = item.substr(c + 1);
        if (action == "kill") {
            ::raise(SIGKILL);
        }
        return std::atoi(std::string(action).c_str());
    }
    return -1;
}

template <typename F>
F next(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

int link(const char* from, const char* to) {
    if (const int error = fault_for("link", to); error >= 0) {
        errno = error;
        return -1;
    }
    return next<int (*)(const char*, const char*)>("link")(from, to);
}

int rename(const char* from, const char* to) {
    if (const int error = fault_for("rename", to); error >= 0) {
        errno = error;
        return -1;
    }
    return next<int (*)(const char*, const char*)>("rename")(from, to);
}

int unlink(const char* path) {
    if (const int error = fault_for("unlink", path); error >= 0) {
        errno = error;
        return -1;
    }
    return next<int (*)(const char*)>("unlink")(path);
}

int fsync(int fd) {
    char target[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t size = ::readlink(link.c_str(), target, sizeof target);
    if (size > 0) {
        if (const int error = fault_for("fsync", std::string_view(target, static_cast<std::size_t>(size)));
            error >= 0) {
            errno = error;
            return -1;
        }
    }
    return next<int (*)(int)>("fsync")(fd);
}

}
