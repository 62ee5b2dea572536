// The child every capture bench runs: writes a number of bytes to stdout and
// to stderr, from a small buffer, so its own memory stays flat.
//   bench_writer [--sequential] [--stderr-prefix TEXT] STDOUT_BYTES STDERR_BYTES
// Sizes take a K, M or G suffix (binary). Both streams are written at once
// unless --sequential, which writes stdout first.

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

std::size_t parse_size(std::string_view text) {
    std::size_t scale = 1;
    if (!text.empty()) {
        switch (text.back()) {
            case 'K': scale = std::size_t{1} << 10; break;
            case 'M': scale = std::size_t{1} << 20; break;
            case 'G': scale = std::size_t{1} << 30; break;
            default: break;
        }
        if (scale != 1) text.remove_suffix(1);
    }
    return static_cast<std::size_t>(std::stoull(std::string(text))) * scale;
}

bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool write_stream(int fd, std::string_view prefix, std::size_t bytes, char fill) {
    const std::vector<char> block(std::size_t{1} << 20, fill);
    if (!write_all(fd, prefix.data(), prefix.size())) return false;
    while (bytes > 0) {
        const std::size_t n = std::min(bytes, block.size());
        if (!write_all(fd, block.data(), n)) return false;
        bytes -= n;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    bool sequential = false;
    std::string prefix;
    std::vector<std::string_view> sizes;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--sequential") {
            sequential = true;
        } else if (arg == "--stderr-prefix" && i + 1 < argc) {
            prefix = argv[++i];
        } else {
            sizes.push_back(arg);
        }
    }
    if (sizes.size() != 2) {
        std::fputs("usage: bench_writer [--sequential] [--stderr-prefix TEXT] STDOUT_BYTES STDERR_BYTES\n", stderr);
        return 2;
    }
    const std::size_t out_bytes = parse_size(sizes[0]);
    const std::size_t err_bytes = parse_size(sizes[1]);
    bool out_ok = true;
    bool err_ok = true;
    if (sequential) {
        out_ok = write_stream(STDOUT_FILENO, {}, out_bytes, 'x');
        err_ok = write_stream(STDERR_FILENO, prefix, err_bytes, 'x');
    } else {
        std::thread out([&] { out_ok = write_stream(STDOUT_FILENO, {}, out_bytes, 'x'); });
        err_ok = write_stream(STDERR_FILENO, prefix, err_bytes, 'y');
        out.join();
    }
    return out_ok && err_ok ? 0 : 1;
}
