#include "libc_names_posix.hpp"

#include <signal.h>
#include <string.h>

#include <array>

namespace platform::detail {
namespace {

// strerror_r comes in two shapes: POSIX returns a status and fills the
// buffer, GNU returns the text (which may not be the buffer).
[[maybe_unused]] const char* text_of(int status, const char* buffer) { return status == 0 ? buffer : nullptr; }
[[maybe_unused]] const char* text_of(const char* text, const char*) { return text; }

struct SignalName {
    int number;
    const char* name;
};

// The signals every POSIX system has, plus the common extensions where the
// headers name them.
constexpr SignalName kSignalNames[] = {
    {SIGHUP, "HUP"},   {SIGINT, "INT"},   {SIGQUIT, "QUIT"}, {SIGILL, "ILL"},    {SIGTRAP, "TRAP"},
    {SIGABRT, "ABRT"}, {SIGBUS, "BUS"},   {SIGFPE, "FPE"},   {SIGKILL, "KILL"},  {SIGUSR1, "USR1"},
    {SIGSEGV, "SEGV"}, {SIGUSR2, "USR2"}, {SIGPIPE, "PIPE"}, {SIGALRM, "ALRM"},  {SIGTERM, "TERM"},
    {SIGCHLD, "CHLD"}, {SIGCONT, "CONT"}, {SIGSTOP, "STOP"}, {SIGTSTP, "TSTP"},  {SIGTTIN, "TTIN"},
    {SIGTTOU, "TTOU"}, {SIGURG, "URG"},   {SIGXCPU, "XCPU"}, {SIGXFSZ, "XFSZ"},  {SIGVTALRM, "VTALRM"},
    {SIGPROF, "PROF"}, {SIGSYS, "SYS"},
#ifdef SIGWINCH
    {SIGWINCH, "WINCH"},
#endif
#ifdef SIGIO
    {SIGIO, "IO"},
#endif
#ifdef SIGPWR
    {SIGPWR, "PWR"},
#endif
#ifdef SIGSTKFLT
    {SIGSTKFLT, "STKFLT"},
#endif
#ifdef SIGEMT
    {SIGEMT, "EMT"},
#endif
#ifdef SIGINFO
    {SIGINFO, "INFO"},
#endif
};

}  // namespace

std::string error_description(int errno_value) {
    std::array<char, 256> buffer{};
    const char* text = text_of(::strerror_r(errno_value, buffer.data(), buffer.size()), buffer.data());
    if (text == nullptr || *text == '\0') return "Unknown error " + std::to_string(errno_value);
    return text;
}

std::string signal_abbreviation(int signal_number) {
    for (const auto& entry : kSignalNames) {
        if (entry.number == signal_number) return entry.name;
    }
    return "";
}

}  // namespace platform::detail
