// Whole files read and written in one call, for tests and benchmarks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace platform {

// The file's bytes. Throws std::system_error carrying the OS error, with
// the path as its text.
std::string read_file(const std::filesystem::path& path);

// A file that read_regular_file opened but would not read; the text says
// why: "not a regular file", "larger than 1024 bytes".
class FileRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The bytes of a regular file of at most `limit` bytes. Nothing here waits
// on the file: a FIFO opens without a writer, and it, a directory, a device
// or anything else but a regular file throws FileRefused before a byte is
// read, as does a larger file. Other failures throw std::system_error
// carrying the OS error, with the path as its text.
std::string read_regular_file(const std::filesystem::path& path, std::uint64_t limit);

enum class WriteMode {
    create_or_truncate,
    // Refuses a file that is already there (the OS's "file exists").
    create_new,
};

// Writes exactly `bytes`; a new file gets mode 0644 on POSIX. The file is
// never inherited by a child started meanwhile. Throws std::system_error
// carrying the OS error, with the path as its text.
void write_file(const std::filesystem::path& path, std::string_view bytes,
                WriteMode mode = WriteMode::create_or_truncate);

// Waits until what the file, or the names in the directory, hold is on disk,
// so that a power cut cannot undo it. A directory is a no-op on Windows,
// whose file systems journal names themselves. Throws std::system_error
// carrying the OS error, with the path as its text.
void sync_to_disk(const std::filesystem::path& path);

}  // namespace platform
