#include "platform/files.hpp"

#include <windows.h>

#include <algorithm>

#include "handle_windows.hpp"
#include "platform/environment.hpp"
#include "platform/errors.hpp"

namespace platform {
namespace {

// ReadFile and WriteFile take a DWORD count.
constexpr std::size_t kLargestCall = 1u << 30;

[[noreturn]] void fail(const std::filesystem::path& path) { throw_os_error(last_os_error(), path_text(path)); }

}  // namespace

std::string read_file(const std::filesystem::path& path) {
    // Shared for writing and deleting too: a reader must not make a tool's
    // replace or removal of the file fail.
    const windows::Handle file(::CreateFileW(path.c_str(), GENERIC_READ,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                             OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file) fail(path);
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file.get(), &size)) size.QuadPart = 0;
    // One byte more than the size, so that the read which finds the end
    // needs no growth; read until then, not up to the size, as the file may
    // be growing.
    std::string bytes(static_cast<std::size_t>(size.QuadPart) + 1, '\0');
    std::size_t filled = 0;
    for (;;) {
        if (filled == bytes.size()) bytes.resize(bytes.size() * 2);
        const auto chunk = static_cast<DWORD>(std::min(bytes.size() - filled, kLargestCall));
        DWORD got = 0;
        if (!::ReadFile(file.get(), bytes.data() + filled, chunk, &got, nullptr)) fail(path);
        if (got == 0) break;
        filled += got;
    }
    bytes.resize(filled);
    return bytes;
}

std::string read_regular_file(const std::filesystem::path& path, std::uint64_t limit) {
    // Backup semantics open a directory too, so that it is refused as what
    // it is rather than with a bare "access denied".
    const windows::Handle file(::CreateFileW(path.c_str(), GENERIC_READ,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_SEQUENTIAL_SCAN,
                                             nullptr));
    if (!file) fail(path);
    // A pipe or a character device (CON, NUL, COM1) may never end.
    if (::GetFileType(file.get()) != FILE_TYPE_DISK) throw FileRefused("not a regular file");
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file.get(), &info)) fail(path);
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) throw FileRefused("not a regular file");
    const std::string too_large = "larger than " + std::to_string(limit) + " bytes";
    const std::uint64_t size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    if (size > limit) throw FileRefused(too_large);
    // The file may grow while it is read: one byte past the limit tells.
    std::string bytes(static_cast<std::size_t>(size) + 1, '\0');
    std::size_t filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            if (filled > limit) throw FileRefused(too_large);
            bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(std::uint64_t{bytes.size()} * 2, limit + 1)));
        }
        const auto chunk = static_cast<DWORD>(std::min(bytes.size() - filled, kLargestCall));
        DWORD got = 0;
        if (!::ReadFile(file.get(), bytes.data() + filled, chunk, &got, nullptr)) fail(path);
        if (got == 0) break;
        filled += got;
    }
    if (filled > limit) throw FileRefused(too_large);
    bytes.resize(filled);
    return bytes;
}

void write_file(const std::filesystem::path& path, std::string_view bytes, WriteMode mode) {
    const DWORD disposition = mode == WriteMode::create_new ? CREATE_NEW : CREATE_ALWAYS;
    const windows::Handle file(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, disposition,
                                             FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) fail(path);
    while (!bytes.empty()) {
        const auto chunk = static_cast<DWORD>(std::min(bytes.size(), kLargestCall));
        DWORD written = 0;
        if (!::WriteFile(file.get(), bytes.data(), chunk, &written, nullptr)) fail(path);
        bytes.remove_prefix(written);
    }
}

void sync_to_disk(const std::filesystem::path& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) fail(path);
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return;
    const windows::Handle file(::CreateFileW(path.c_str(), GENERIC_WRITE,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) fail(path);
    if (!::FlushFileBuffers(file.get())) fail(path);
}

}  // namespace platform
