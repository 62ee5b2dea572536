// Golden files read without trusting what stands at their path, and
// watched over a run: the tool under test runs in the caller's directory
// and could rewrite the expectation it is judged by.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <platform/child_process.hpp>

namespace golden_live {

// A golden stdout holds at most what one run captures, so every file that
// bless writes reads back.
inline constexpr std::uint64_t kGoldenFileLimit = platform::kDefaultOutputLimit;

// What stands at a golden file's path at one moment: its bytes, or why they
// cannot be read ("No such file or directory (os error 2)", "not a regular
// file").
struct GoldenFileState {
    bool readable = false;
    std::string content;
    bool operator==(const GoldenFileState&) const = default;
};

// Never waits: a FIFO, a directory or a device reads as "not a regular
// file", and nothing past kGoldenFileLimit is read.
GoldenFileState golden_file_state(const std::filesystem::path& path);

// The bytes, or throws std::runtime_error "Failed to read <path>: <why>".
std::string read_golden_file(const std::filesystem::path& path);

// The golden files a case may read: for "golden_list_empty",
// list_empty.exitcode and list_empty.stdout in `dir`; none for a case of
// another family.
std::vector<std::filesystem::path> golden_files_of_case(std::string_view case_name,
                                                        const std::filesystem::path& dir);
// Those of the case GoogleTest is running; none outside a case.
std::vector<std::filesystem::path> golden_files_of_running_case(const std::filesystem::path& dir);

// Notes what each file holds when it is made, for a comparison after a run.
class GoldenWatch {
public:
    explicit GoldenWatch(std::vector<std::filesystem::path> files);
    // The first file whose state differs from the one noted: rewritten,
    // created, removed or replaced.
    std::optional<std::filesystem::path> first_changed() const;

private:
    struct Noted {
        std::filesystem::path path;
        GoldenFileState state;
    };
    std::vector<Noted> noted_;
};

}  // namespace golden_live
