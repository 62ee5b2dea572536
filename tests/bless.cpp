#include "bless.hpp"

#include <algorithm>
#include <optional>
#include <random>
#include <system_error>
#include <utility>

#include <platform/errors.hpp>
#include <platform/files.hpp>

#include "golden_files.hpp"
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
    verdict.not_blessed = not_blessed_text(files, !reason_.empty() ? std::string_view(reason_) : why_not);
    return verdict;
}

std::string not_blessed_text(const std::vector<std::filesystem::path>& files, std::string_view why) {
    std::string names;
    for (const auto& path : files) {
        if (!names.empty()) names += ", ";
        names += path.filename().string();
    }
    return report_text("not blessed: " + names + " (" + std::string(why) + ")");
}

namespace {

std::string os_error_text(const std::string& what, std::error_code error) {
    return what + ": " + platform::describe_os_error(error);
}

// A new file beside `path` holding `bytes`: its path, or empty with
// `error` set.
std::filesystem::path write_temporary(const std::filesystem::path& path, std::string_view bytes, std::string& error) {
    // 64 random bits: two blessing runs never pick the same name.
    std::random_device random;
    const std::filesystem::path temporary =
        path.parent_path() / (".bless-" + std::to_string(random()) + std::to_string(random()));
    std::error_code failed;
    try {
        platform::write_file(temporary, bytes, platform::WriteMode::create_new);
        std::filesystem::permissions(temporary, std::filesystem::perms(0644), failed);
    } catch (const std::system_error& write_error) {
        failed = write_error.code();
    }
    if (!failed) return temporary;
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    error = os_error_text("cannot write " + temporary.string(), failed);
    return {};
}

struct Replacement {
    const GoldenRewrite* rewrite;
    std::optional<std::string> old_bytes;  // nullopt: there was no file
    std::filesystem::path temporary{};
    bool renamed = false;
};

// The file as it was before the blessing; empty when that went well.
std::string put_back(const Replacement& replaced) {
    const std::filesystem::path& path = replaced.rewrite->path;
    std::error_code failed;
    if (!replaced.old_bytes) {
        std::filesystem::remove(path, failed);
        return failed ? os_error_text("cannot remove " + path.string() + " again", failed) : std::string();
    }
    std::string error;
    const std::filesystem::path temporary = write_temporary(path, *replaced.old_bytes, error);
    if (!temporary.empty()) std::filesystem::rename(temporary, path, failed);
    if (!failed) return error.empty() ? std::string() : "cannot put back " + path.string() + ": " + error;
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    return os_error_text("cannot put back " + path.string(), failed);
}

}  // namespace

std::string write_all_or_none(const std::vector<GoldenRewrite>& rewrites) {
    std::vector<Replacement> steps;
    std::string error;
    for (const GoldenRewrite& rewrite : rewrites) {
        Replacement step{&rewrite, std::nullopt};
        std::error_code ignored;
        const auto type = std::filesystem::symlink_status(rewrite.path, ignored).type();
        if (type != std::filesystem::file_type::not_found) {
            GoldenFileState old = golden_file_state(rewrite.path);
            // A directory is never replaced: its rename fails and changes
            // nothing.
            if (!old.readable && type != std::filesystem::file_type::directory) {
                error = "cannot keep what " + rewrite.path.string() + " holds to put it back: " + old.content;
                break;
            }
            if (old.readable) step.old_bytes = std::move(old.content);
        }
        steps.push_back(std::move(step));
    }
    for (Replacement& step : steps) {
        if (!error.empty()) break;
        step.temporary = write_temporary(step.rewrite->path, step.rewrite->bytes, error);
    }
    for (Replacement& step : steps) {
        if (!error.empty()) break;
        std::error_code failed;
        std::filesystem::rename(step.temporary, step.rewrite->path, failed);
        if (failed) error = os_error_text("cannot replace " + step.rewrite->path.string(), failed);
        step.renamed = !failed;
    }
    for (const Replacement& step : steps) {
        std::error_code ignored;
        if (!step.renamed && !step.temporary.empty()) std::filesystem::remove(step.temporary, ignored);
    }
    if (error.empty()) return {};
    for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
        if (!step->renamed) continue;
        if (const std::string failed = put_back(*step); !failed.empty()) error += "; " + failed;
    }
    return error;
}

CaseBlessing* running_case_blessing() noexcept { return running_blessing; }

RunningCaseBlessing::RunningCaseBlessing(CaseBlessing& blessing) noexcept : outer_(running_blessing) {
    running_blessing = &blessing;
}

RunningCaseBlessing::~RunningCaseBlessing() { running_blessing = outer_; }

}  // namespace golden_live
