#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "stop_registry_posix.hpp"

namespace platform::detail {

// Runs inside a signal handler: open, read and close only, no allocation.
pid_t parent_process(pid_t pid) noexcept {
    if (pid <= 0) return kUnknown;
    // "/proc/<pid>/stat"
    std::array<char, 40> path{};
    std::array<char, 16> digits{};
    int count = 0;
    for (auto rest = static_cast<unsigned long>(pid); rest != 0 && count < static_cast<int>(digits.size());
         rest /= 10) {
        digits[static_cast<std::size_t>(count++)] = static_cast<char>('0' + rest % 10);
    }
    std::size_t at = 0;
    for (const char c : {'/', 'p', 'r', 'o', 'c', '/'}) path[at++] = c;
    while (count > 0) path[at++] = digits[static_cast<std::size_t>(--count)];
    for (const char c : {'/', 's', 't', 'a', 't'}) path[at++] = c;
    path[at] = 0;

    const int fd = ::open(path.data(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT || errno == ESRCH ? kGone : kUnknown;
    // "pid (comm) state ppid ...": comm is at most 64 bytes, so the parent
    // lies well within the first 256.
    std::array<char, 256> text{};
    ssize_t size = -1;
    do {
        size = ::read(fd, text.data(), text.size());
    } while (size < 0 && errno == EINTR);
    const int read_error = size < 0 ? errno : 0;
    ::close(fd);
    // Reaped between the open and the read.
    if (size <= 0) return read_error == ESRCH || size == 0 ? kGone : kUnknown;
    // comm may hold ')' itself: the last one ends it.
    ssize_t close_paren = -1;
    for (ssize_t i = 0; i < size; ++i) {
        if (text[static_cast<std::size_t>(i)] == ')') close_paren = i;
    }
    // ") S 1234 "
    ssize_t i = close_paren + 4;
    if (close_paren < 0 || i >= size) return kUnknown;
    long parent = 0;
    bool any = false;
    for (; i < size && text[static_cast<std::size_t>(i)] >= '0' && text[static_cast<std::size_t>(i)] <= '9'; ++i) {
        parent = parent * 10 + (text[static_cast<std::size_t>(i)] - '0');
        any = true;
    }
    return any ? static_cast<pid_t>(parent) : kUnknown;
}

}  // namespace platform::detail
