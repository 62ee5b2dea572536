#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <span>
#include <string_view>

#include "pipe_reader_posix.hpp"
#include "platform/errors.hpp"

namespace platform::detail {
namespace {

// Less room than a full pipe's worth would only split reads of a tool that
// writes much; the room beyond what a read fills is never touched.
constexpr std::size_t kReadRoom = 1024 * 1024;
// Most tools write a few lines: up to this much is read through a small
// buffer and held on the heap, and only a capture that grows past it gets
// a mapping to read into directly.
constexpr std::size_t kReadApartUpTo = 64 * 1024;

// The room for the next read: what is spare while that is a fair share of
// what a read could bring, else more.
std::size_t room_for(const Bytes& capture) {
    const std::size_t spare = capture.capacity() - capture.size();
    // Asked only once a capture holds kReadApartUpTo, so never less than that.
    const std::size_t grown = std::min(capture.size(), kReadRoom);
    return spare >= grown / 2 ? spare : grown;
}

// How many more bytes may be read: one past the limit tells that it was passed.
std::size_t allowance(const Bytes& capture, std::uint64_t limit, std::size_t wanted) {
    const std::uint64_t held = capture.size();
    if (held > limit) return 0;
    return static_cast<std::size_t>(std::min<std::uint64_t>(wanted, limit - held + 1));
}

}  // namespace

PipeState drain_ready(int fd, Bytes& capture, std::uint64_t limit, const std::string& what) {
    while (capture.size() < kReadApartUpTo) {
        char chunk[16 * 1024];
        const std::size_t wanted = allowance(capture, limit, sizeof chunk);
        if (wanted == 0) return PipeState::over_limit;
        const ssize_t n = ::read(fd, chunk, wanted);
        if (n > 0) {
            capture.append(std::string_view(chunk, static_cast<std::size_t>(n)));
            continue;
        }
        if (n == 0) return PipeState::finished;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return PipeState::open;
        throw_os_error(last_os_error(), what);
    }
    for (;;) {
        const std::size_t room_wanted = allowance(capture, limit, room_for(capture));
        if (room_wanted == 0) return PipeState::over_limit;
        const std::span<char> room = capture.reserve_tail(room_wanted);
        const ssize_t n = ::read(fd, room.data(), room_wanted);
        if (n > 0) {
            capture.commit(static_cast<std::size_t>(n));
            continue;
        }
        if (n == 0) return PipeState::finished;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return PipeState::open;
        throw_os_error(last_os_error(), what);
    }
}

PipeRest drain_rest(int fd, Bytes& capture, std::uint64_t limit, const std::string& what) {
    PipeRest rest;
    int available = 0;
    if (::ioctl(fd, FIONREAD, &available) < 0) available = 0;
    std::size_t left = allowance(capture, limit, static_cast<std::size_t>(std::max(available, 0)));
    while (left > 0) {
        const std::span<char> room = capture.reserve_tail(left);
        const ssize_t n = ::read(fd, room.data(), left);
        if (n > 0) {
            capture.commit(static_cast<std::size_t>(n));
            left -= static_cast<std::size_t>(n);
        } else if (n == 0) {
            return rest;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            break;
        } else if (errno != EINTR) {
            throw_os_error(last_os_error(), what);
        }
    }
    if (capture.size() > limit) {
        rest.over_limit = true;
        return rest;
    }
    // EOF tells that no writer is left; anything else that one still is.
    for (;;) {
        char byte = 0;
        const ssize_t n = ::read(fd, &byte, 1);
        if (n == 0) return rest;
        if (n > 0) {
            capture.append(std::string_view(&byte, 1));
            rest.over_limit = capture.size() > limit;
            rest.held_open = true;
            return rest;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            rest.held_open = true;
            return rest;
        }
        throw_os_error(last_os_error(), what);
    }
}

}  // namespace platform::detail
