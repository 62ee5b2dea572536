// What the runner does and reads the same way on every OS.
#include <cstdio>

#include "platform/child_process.hpp"
#include "platform/errors.hpp"
#include "platform/stop.hpp"
#include "runner.hpp"

namespace platform {

namespace {

// Windows hands an unhandled exception's code to the exit status: that is
// how a crash shows there. Of the informational range only the console
// control exceptions count (DBG_CONTROL_C, DBG_CONTROL_BREAK): its other
// codes, DBG_TERMINATE_PROCESS among them, are statuses a process is ended
// with from outside, not exceptions it raised.
bool is_exception_status(std::uint32_t status) noexcept {
    if (status == 0x40010005u || status == 0x40010008u) return true;
    if (status >= 0x80000001u && status <= 0x80000004u) return true;
    // The upper bound keeps small negative exit codes out: -1 arrives as 0xFFFFFFFF and is a plain
    // status, while -1073741819 is 0xC0000005 and counts as a crash.
    return status >= 0xC0000000u && status < 0xFFFF0000u;
}

}  // namespace

// Windows drops trailing dots and spaces from a file name, so "run.BAT. " is cut to "run.BAT"
// before its last four characters are compared.
bool is_batch_file_name(std::string_view program) noexcept {
    while (!program.empty() && (program.back() == '.' || program.back() == ' ')) program.remove_suffix(1);
    // Keeps size() - 4 below from wrapping around; a bare ".bat" still passes.
    if (program.size() < 4) return false;
    std::string_view extension = program.substr(program.size() - 4);
    // Folds ASCII letters only, so the result does not depend on the locale.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    char text[4];
    for (std::size_t i = 0; i < 4; ++i) text[i] = lower(extension[i]);
    extension = std::string_view(text, 4);
    return extension == ".bat" || extension == ".cmd";
}

// A stopped child counts too, since the POSIX run() stores its stop signal in `signal`. The cast
// matters because codes from 0x80000000 up are negative as an int.
bool ProcessEnd::crashed() const noexcept {
    return signal.has_value() || (code && is_exception_status(static_cast<std::uint32_t>(*code)));
}

std::string ProcessEnd::crash_text() const {
    if (signal) return "killed by signal " + std::to_string(*signal) + " (" + signal_name(*signal) + ")";
    // Past this line `code` must hold a value, as `signal` is already ruled out, so dereferencing
    // it is sound.
    if (!crashed()) return {};
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(static_cast<std::uint32_t>(*code)));
    return "ended by crash status " + std::string(hex) + " (" + std::to_string(*code) + ")";
}

namespace detail {

bool has_nul(std::string_view text) noexcept { return text.find('\0') != std::string_view::npos; }

// An entry is stored as "NAME=value" and ends at a NUL, so either character inside the name would
// change which variable is set.
bool valid_env_name(std::string_view name) noexcept {
    return !name.empty() && name.find('=') == std::string_view::npos && !has_nul(name);
}

// Arguments reach the OS as NUL-terminated text, where an embedded NUL would silently cut one
// short. `invalid` is the caller's OS error number for this, EINVAL from the POSIX run().
void check_arguments(const Command& command, const std::string& what, int invalid) {
    for (const auto& arg : command.args) {
        if (has_nul(arg)) {
            throw_os_error(std::error_code(invalid, std::system_category()), what + ": argument contains a NUL byte");
        }
    }
}

// Without a limit the deadline equals the start, which is harmless because both readers test
// limited_ first.
RunLimits::RunLimits(const Command& command, std::chrono::steady_clock::time_point started) noexcept
    : limited_(command.time_limit.has_value()),
      deadline_(started + command.time_limit.value_or(std::chrono::milliseconds(0))) {}

// True just once per run: it sets timed_out, which makes later calls return false, so the caller
// kills the group for the deadline a single time.
bool RunLimits::deadline_reached(Output& result) const {
    if (!limited_ || result.timed_out || std::chrono::steady_clock::now() < deadline_) return false;
    result.timed_out = true;
    return true;
}

std::optional<std::chrono::milliseconds> RunLimits::until_deadline(const Output& result) const {
    using namespace std::chrono;
    // After the time-out there is nothing left to wait for; returning 0 instead would make the
    // caller's poll spin until the child is gone.
    if (!limited_ || result.timed_out) return std::nullopt;
    const auto left = deadline_ - steady_clock::now();
    if (left <= steady_clock::duration::zero()) return milliseconds(0);
    // Rounded up: 0.3 ms left gives 1, where rounding down would give 0 and a busy loop up to the
    // deadline.
    return ceil<milliseconds>(left);
}

void RunLimits::note_over_limit(Output& result, StreamId stream) noexcept {
    // The first stream to pass the limit stays the one reported, even if the other passes it
    // later.
    if (!result.over_limit) result.over_limit = stream;
}

// Yields indexes into the caller's lists, not strings. With A, B, C inherited, overrides B=1, D=2,
// B=3 and C removed, the result is inherited 0, override 2, override 1: B keeps its inherited
// position with its last value, and D follows at the end.
template <class Char>
std::vector<EnvEntry> merge_environment(std::span<const std::basic_string_view<Char>> inherited_names,
                                        std::span<const std::basic_string_view<Char>> override_names,
                                        std::span<const std::basic_string_view<Char>> removal_names,
                                        SameName<Char> same) {
    const std::size_t none = override_names.size();
    // The last one of a name wins, as with repeated setenv.
    const auto winner = [&](std::basic_string_view<Char> name) {
        // The test comes before the decrement, so the unsigned index stops at 0 rather than
        // wrapping.
        for (std::size_t i = override_names.size(); i-- > 0;) {
            if (same(override_names[i], name)) return i;
        }
        return none;
    };
    const auto removed = [&](std::basic_string_view<Char> name) {
        for (const auto& r : removal_names) {
            if (same(r, name)) return true;
        }
        return false;
    };
    std::vector<EnvEntry> entries;
    entries.reserve(inherited_names.size() + override_names.size());
    std::vector<bool> placed(override_names.size(), false);
    const auto place = [&](std::size_t o) {
        // Two inherited entries can match one override, by repetition or because `same` treats
        // their names as equal; the override still goes in once.
        if (placed[o]) return;
        placed[o] = true;
        entries.push_back({false, o});
    };
    for (std::size_t i = 0; i < inherited_names.size(); ++i) {
        // Overrides are looked up before removals, so a name in both lists ends up set.
        if (const std::size_t o = winner(inherited_names[i]); o != none) {
            place(o);
        } else if (!removed(inherited_names[i])) {
            entries.push_back({true, i});
        }
    }
    for (std::size_t o = 0; o < override_names.size(); ++o) {
        // Adds the overrides that matched nothing inherited. Earlier duplicates fail the winner
        // test, and those already placed above are skipped by place().
        if (winner(override_names[o]) == o) place(o);
    }
    return entries;
}

// The template's body is in this source file alone, so other sources can link only against the
// character types instantiated here.
template std::vector<EnvEntry> merge_environment<char>(std::span<const std::string_view>,
                                                       std::span<const std::string_view>,
                                                       std::span<const std::string_view>, SameName<char>);
template std::vector<EnvEntry> merge_environment<wchar_t>(std::span<const std::wstring_view>,
                                                          std::span<const std::wstring_view>,
                                                          std::span<const std::wstring_view>, SameName<wchar_t>);

}  // namespace detail
}  // namespace platform
