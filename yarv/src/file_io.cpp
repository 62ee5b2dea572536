// The parts of file_io that the standard library already makes portable.
#include "yarv/file_io.hpp"

namespace yarv {

// The base class is initialised first, so the message copies reason before reason_ moves from it.
FileError::FileError(const std::string& action, std::string reason, std::error_code code)
    : std::runtime_error(action + ": " + reason), reason_(std::move(reason)), code_(code) {}

void throw_file_error(std::error_code code, const std::string& action) {
    throw FileError(action, code.message(), code);
}

void create_directories_or_throw(const std::filesystem::path& dir) {
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    if (error) {
        throw_file_error(error, "cannot create " + path_to_utf8(dir));
    }
}

std::vector<std::string> directory_entry_names(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    std::error_code error;
    std::filesystem::directory_iterator it(dir, error);
    if (error) {
        // A missing folder counts as an empty one; other failures, such as denied permission,
        // throw.
        if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory) {
            return names;
        }
        throw_file_error(error, "cannot list " + path_to_utf8(dir));
    }
    // A failed increment turns the iterator into end, so the loop stops and the check after it
    // tells an error from a normal finish.
    for (const std::filesystem::directory_iterator end; it != end; it.increment(error)) {
        names.push_back(path_to_utf8(it->path().filename()));
    }
    if (error) {
        throw_file_error(error, "cannot list " + path_to_utf8(dir));
    }
    return names;
}

// An error, such as a missing path, reads as false.
bool is_directory_no_throw(const std::filesystem::path& path) noexcept {
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

bool is_symlink_no_throw(const std::filesystem::path& path) noexcept {
    std::error_code error;
    // symlink_status does not follow the link, so a dangling one still yields true.
    return std::filesystem::is_symlink(std::filesystem::symlink_status(path, error));
}

std::filesystem::path path_from_utf8(std::string_view text) {
    // A char8_t string is taken as UTF-8 on every platform; plain char would use the native narrow
    // encoding.
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string path_to_utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace yarv
