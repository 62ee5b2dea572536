/*
 * Gives access to the process's environment, id and path text. Text passes through as the bytes
 * the system holds, with no conversion, so there is no code page to report and the argument list
 * is empty.
 */
#include "platform/environment.hpp"

#include <unistd.h>

#include <cstdlib>

extern char** environ;

namespace platform {

std::optional<std::string> env_var(std::string_view name) {
    // getenv needs a terminated string, which a string_view does not promise.
    const std::string key(name);
    const char* value = std::getenv(key.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::vector<std::pair<std::string, std::string>> environment() {
    std::vector<std::pair<std::string, std::string>> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const std::size_t eq = text.find('=');
        // Split at the first separator: "A=b=c" gives "A" and "b=c". An entry without one is kept,
        // with an empty value.
        if (eq == std::string_view::npos) {
            entries.emplace_back(std::string(text), std::string());
        } else {
            entries.emplace_back(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
        }
    }
    return entries;
}

std::int64_t current_process_id() noexcept { return static_cast<std::int64_t>(::getpid()); }

std::string path_text(const std::filesystem::path& path) { return path.native(); }

std::optional<unsigned> narrow_code_page() { return std::nullopt; }

std::vector<std::string> given_arguments() { return {}; }

}  // namespace platform
