/*
 * Reads, writes and flushes whole files through POSIX descriptors. Failures of the system calls
 * are thrown with the path as context, while read_regular_file throws FileRefused for a file it
 * will not take. Reads and writes interrupted by a signal are repeated, and short ones continue
 * where they stopped.
 */
#include "platform/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/errors.hpp"
#include "unique_fd_posix.hpp"

namespace platform {

using detail::UniqueFd;

std::string read_file(const std::filesystem::path& path) {
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) throw_os_error(last_os_error(), path.string());
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw_os_error(last_os_error(), path.string());
        // Only a read of zero bytes marks the end; a short read does not.
        if (n == 0) return bytes;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
}

std::string read_regular_file(const std::filesystem::path& path, std::uint64_t limit) {
    // O_NONBLOCK: opening a FIFO would otherwise wait for a writer; a
    // regular file reads the same either way.
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (file.get() < 0) throw_os_error(last_os_error(), path.string());
    struct stat info {};
    // Asked of the open descriptor, not the path, so the answer is about the very file that is
    // read below.
    if (::fstat(file.get(), &info) != 0) throw_os_error(last_os_error(), path.string());
    if (!S_ISREG(info.st_mode)) throw FileRefused("not a regular file");
    const std::string too_large = "larger than " + std::to_string(limit) + " bytes";
    // Refuses a file already known to be too large before reading any of it.
    if (static_cast<std::uint64_t>(info.st_size) > limit) throw FileRefused(too_large);
    std::string bytes;
    char buffer[65536];
    // The file may grow while it is read: one byte past the limit tells.
    for (;;) {
        // Never zero, as the size is at most the limit here. With a limit of 10 and 10 bytes read,
        // room is 1: reading nothing accepts the file, reading one more byte refuses it.
        const std::uint64_t room = limit + 1 - bytes.size();
        const ssize_t n = ::read(file.get(), buffer, static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer, room)));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw_os_error(last_os_error(), path.string());
        if (n == 0) return bytes;
        bytes.append(buffer, static_cast<std::size_t>(n));
        if (bytes.size() > limit) throw FileRefused(too_large);
    }
}

void write_file(const std::filesystem::path& path, std::string_view bytes, WriteMode mode) {
    // With O_EXCL the open fails if the name already exists, so create_new never touches an
    // existing file. Otherwise the old content is cut off at the open, before the new bytes are
    // written.
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (mode == WriteMode::create_new ? O_EXCL : O_TRUNC);
    UniqueFd file(::open(path.c_str(), flags, 0644));
    if (file.get() < 0) throw_os_error(last_os_error(), path.string());
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(file.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw_os_error(last_os_error(), path.string());
        done += static_cast<std::size_t>(n);
    }
    // Closed by hand because some file systems report a failed write only at close, and a
    // destructor could not pass that on.
    if (file.close() != 0) throw_os_error(last_os_error(), path.string());
}

void sync_to_disk(const std::filesystem::path& path) {
    // Read access is enough for fsync and also lets a directory be opened, which is how a new or
    // renamed entry in it is made durable.
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (file.get() < 0) throw_os_error(last_os_error(), path.string());
    if (::fsync(file.get()) != 0) throw_os_error(last_os_error(), path.string());
}

}  // namespace platform
