// Stands in for yarv: records what the suite hands the tool, then runs the
// real yarv with the same arguments so the suite still passes (or, with
// GOLDEN_SELF_PROBE_EXIT set, exits with that status instead).
//
// The record goes to a new file in $GOLDEN_SELF_PROBE_DIR: NUL-terminated
// "key=value" entries (arg, cwd, stdin, settings, env), bytes as they are.
// A shell script would do, but a shell adds and rewrites variables (PWD)
// and so could not show the environment exactly.

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

#include <platform/files.hpp>

extern char** environ;

namespace {

std::string read_or_missing(const std::string& path) {
    try {
        return platform::read_file(path);
    } catch (const std::system_error&) {
        return "(missing)";
    }
}

// "eof" when stdin is closed; the wait only keeps a suite that left it open
// from hanging the probe.
std::string stdin_state() {
    pollfd fd{STDIN_FILENO, POLLIN, 0};
    const int ready = ::poll(&fd, 1, 10000);
    if (ready == 0) return "open";
    if (ready < 0) return std::string("poll failed: ") + std::strerror(errno);
    char byte = 0;
    const ssize_t n = ::read(STDIN_FILENO, &byte, 1);
    if (n == 0) return "eof";
    if (n > 0) return "data";
    return std::string("read failed: ") + std::strerror(errno);
}

void add(std::string& record, const char* key, const std::string& value) {
    record += key;
    record += '=';
    record += value;
    record += '\0';
}

}  // namespace

int main(int argc, char** argv) {
    std::string record;
    for (int i = 1; i < argc; ++i) add(record, "arg", argv[i]);
    char cwd[4096];
    add(record, "cwd", ::getcwd(cwd, sizeof cwd) != nullptr ? cwd : "(unknown)");
    add(record, "stdin", stdin_state());
    const char* home = std::getenv("HOME");
    add(record, "settings", home != nullptr ? read_or_missing(std::string(home) + "/.claude/settings.json") : "(no HOME)");
    for (char** entry = environ; *entry != nullptr; ++entry) add(record, "env", *entry);

    const char* dir = std::getenv("GOLDEN_SELF_PROBE_DIR");
    if (dir == nullptr) return 125;
    std::string path = std::string(dir) + "/run-XXXXXX";
    // mkstemp only picks a name no other run of the probe holds.
    const int fd = ::mkstemp(path.data());
    if (fd < 0) return 125;
    ::close(fd);
    try {
        platform::write_file(path, record);
    } catch (const std::system_error&) {
        return 125;
    }

    // Set, the probe stands in for a tool that fails without a word.
    if (const char* code = std::getenv("GOLDEN_SELF_PROBE_EXIT")) return std::atoi(code);
    argv[0] = const_cast<char*>(YARV_BIN);
    ::execv(YARV_BIN, argv);
    return 126;
}
