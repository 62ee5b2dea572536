#include "bless.hpp"

#include <algorithm>
#include <utility>

#include "mismatch_report.hpp"

namespace golden_live {

namespace {

// One per thread, so cases that run at once on threads of their own each
// reach their own; set only while a case's body runs.
thread_local CaseBlessing* running_blessing = nullptr;

void add_file(std::vector<std::filesystem::path>& files, const std::filesystem::path& path) {
    if (std::find(files.begin(), files.end(), path) == files.end()) files.push_back(path);
}

}  // namespace

void CaseBlessing::hold(std::filesystem::path path, std::string bytes) {
    const auto same = std::find_if(held_.begin(), held_.end(), [&](const GoldenRewrite& r) { return r.path == path; });
    if (same != held_.end()) {
        same->bytes = std::move(bytes);
        return;
    }
    held_.push_back({std::move(path), std::move(bytes)});
}

void CaseBlessing::withhold(std::filesystem::path path, std::string reason) {
    add_file(withheld_, path);
    if (reason_.empty()) reason_ = std::move(reason);
}

BlessVerdict CaseBlessing::settle(std::string_view why_not) && {
    BlessVerdict verdict;
    if (reason_.empty() && why_not.empty()) {
        verdict.to_write = std::move(held_);
        return verdict;
    }
    if (empty()) return verdict;
    std::vector<std::filesystem::path> files;
    for (const auto& rewrite : held_) add_file(files, rewrite.path);
    for (const auto& path : withheld_) add_file(files, path);
    std::string names;
    for (const auto& path : files) {
        if (!names.empty()) names += ", ";
        names += path.filename().string();
    }
    const std::string_view why = !reason_.empty() ? std::string_view(reason_) : why_not;
    verdict.not_blessed = report_text("not blessed: " + names + " (" + std::string(why) + ")");
    return verdict;
}

CaseBlessing* running_case_blessing() noexcept { return running_blessing; }

RunningCaseBlessing::RunningCaseBlessing(CaseBlessing& blessing) noexcept : outer_(running_blessing) {
    running_blessing = &blessing;
}

RunningCaseBlessing::~RunningCaseBlessing() { running_blessing = outer_; }

}  // namespace golden_live
