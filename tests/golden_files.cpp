/*
 * Turns each read of a golden file into a value, its bytes or the reason there are none, so a
 * failed read can be compared like any other. The throwing reader and the watch both build on
 * that; the watch reads once when made and again when asked.
 */
#include "golden_files.hpp"

#include <stdexcept>
#include <system_error>

#include <gtest/gtest.h>
#include <platform/errors.hpp>
#include <platform/files.hpp>

namespace golden_live {

GoldenFileState golden_file_state(const std::filesystem::path& path) {
    try {
        return {true, platform::read_regular_file(path, kGoldenFileLimit)};
    } catch (const platform::FileRefused& refused) {
        return {false, refused.what()};
    } catch (const std::system_error& error) {
        return {false, platform::describe_os_error(error.code())};
    }
}

std::string read_golden_file(const std::filesystem::path& path) {
    GoldenFileState state = golden_file_state(path);
    if (!state.readable) throw std::runtime_error("Failed to read " + path.string() + ": " + state.content);
    // The move is spelled out because a member of a local is otherwise copied on return.
    return std::move(state.content);
}

std::vector<std::filesystem::path> golden_files_of_case(std::string_view case_name,
                                                        const std::filesystem::path& dir) {
    constexpr std::string_view kFamily = "golden_";
    if (!case_name.starts_with(kFamily)) return {};
    const std::string name(case_name.substr(kFamily.size()));
    return {dir / (name + ".exitcode"), dir / (name + ".stdout")};
}

std::vector<std::filesystem::path> golden_files_of_running_case(const std::filesystem::path& dir) {
    const testing::TestInfo* const info = testing::UnitTest::GetInstance()->current_test_info();
    return info == nullptr ? std::vector<std::filesystem::path>{} : golden_files_of_case(info->name(), dir);
}

GoldenWatch::GoldenWatch(std::vector<std::filesystem::path> files) {
    for (auto& path : files) {
        GoldenFileState state = golden_file_state(path);
        // The path is moved only here, after the read above has used it.
        noted_.push_back({std::move(path), std::move(state)});
    }
}

std::optional<std::filesystem::path> GoldenWatch::first_changed() const {
    for (const Noted& noted : noted_) {
        // A file missing both times compares equal, as do the same bytes written again; a
        // different reason for failing counts as a change.
        if (golden_file_state(noted.path) != noted.state) return noted.path;
    }
    return std::nullopt;
}

}  // namespace golden_live
