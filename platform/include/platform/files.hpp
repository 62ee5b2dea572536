// Whole files read and written in one call, for tests and benchmarks.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

// The file's bytes. Throws std::system_error carrying the OS error, with
// the path as its text.
std::string read_file(const std::filesystem::path& path);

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

}  // namespace platform
