// What the runner reads the same way on every OS.
#include <cstdio>

#include "platform/child_process.hpp"
#include "platform/stop.hpp"

namespace platform {

namespace {

// Windows hands an unhandled exception's code to the exit status: that is
// how a crash shows there.
bool is_exception_status(std::uint32_t status) noexcept {
    if (status >= 0x80000001u && status <= 0x80000004u) return true;
    return status >= 0xC0000000u && status < 0xFFFF0000u;
}

}  // namespace

bool is_batch_file_name(std::string_view program) noexcept {
    while (!program.empty() && (program.back() == '.' || program.back() == ' ')) program.remove_suffix(1);
    if (program.size() < 4) return false;
    std::string_view extension = program.substr(program.size() - 4);
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    char text[4];
    for (std::size_t i = 0; i < 4; ++i) text[i] = lower(extension[i]);
    extension = std::string_view(text, 4);
    return extension == ".bat" || extension == ".cmd";
}

bool ProcessEnd::crashed() const noexcept {
    return signal.has_value() || (code && is_exception_status(static_cast<std::uint32_t>(*code)));
}

std::string ProcessEnd::crash_text() const {
    if (signal) return "killed by signal " + std::to_string(*signal) + " (" + signal_name(*signal) + ")";
    if (!crashed()) return {};
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(static_cast<std::uint32_t>(*code)));
    return "ended by crash status " + std::string(hex) + " (" + std::to_string(*code) + ")";
}

}  // namespace platform
