// What the runner does the same way on every OS (child_process.cpp), beside
// the primitives of each (child_process_posix.cpp, child_process_windows.cpp).
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/child_process.hpp"

namespace platform::detail {

// Checks that every OS makes before it starts anything; each OS gives its
// own error code for a refusal (`invalid`, in std::system_category()).
bool has_nul(std::string_view text) noexcept;
// Not empty, and neither '=' nor NUL in it.
bool valid_env_name(std::string_view name) noexcept;
// Throws std::system_error (what + ": argument contains a NUL byte") for an
// argument that no OS can pass on.
void check_arguments(const Command& command, const std::string& what, int invalid);

// The deadline and the output limit of one run.
class RunLimits {
public:
    RunLimits(const Command& command, std::chrono::steady_clock::time_point started) noexcept;

    // True once: the first time it is asked after the deadline, when it marks
    // the run timed out and the caller ends the run. Asked on every pass, not
    // only when a wait times out: a child that writes without pause keeps
    // every wait short.
    bool deadline_reached(Output& result) const;
    // How long a wait may last before the deadline, rounded up so that a
    // wait does not spin through the last fraction of a millisecond; nullopt
    // when no deadline is left to watch.
    std::optional<std::chrono::milliseconds> until_deadline(const Output& result) const;
    // The first stream past the limit is the one the run reports.
    static void note_over_limit(Output& result, StreamId stream) noexcept;

private:
    bool limited_;
    std::chrono::steady_clock::time_point deadline_;
};

// One entry of the child's environment: an inherited one as it stands, or
// one of the command's overrides.
struct EnvEntry {
    bool inherited;
    std::size_t index;  // into the inherited entries, or env_overrides
};

template <class Char>
using SameName = bool (*)(std::basic_string_view<Char>, std::basic_string_view<Char>) noexcept;

// The inherited entries less the removals, each override in place of the
// entries of its name (or after them all when none has it). The last
// override of a name wins; removals apply to inherited entries only. Names
// compare by `same`, as the OS compares them.
template <class Char>
std::vector<EnvEntry> merge_environment(std::span<const std::basic_string_view<Char>> inherited_names,
                                        std::span<const std::basic_string_view<Char>> override_names,
                                        std::span<const std::basic_string_view<Char>> removal_names,
                                        SameName<Char> same);

extern template std::vector<EnvEntry> merge_environment<char>(std::span<const std::string_view>,
                                                              std::span<const std::string_view>,
                                                              std::span<const std::string_view>, SameName<char>);
extern template std::vector<EnvEntry> merge_environment<wchar_t>(std::span<const std::wstring_view>,
                                                                 std::span<const std::wstring_view>,
                                                                 std::span<const std::wstring_view>,
                                                                 SameName<wchar_t>);

}  // namespace platform::detail
