// GOLDEN_LIVE_BLESS=1: the golden files a case would rewrite are held by the
// running case and written only once the whole case has passed, so a run
// that fails any other check never becomes the new truth.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace golden_live {

// The test property under which a case records its "not blessed: ..." line
// for the list printed after the summary.
inline constexpr const char* kNotBlessedKey = "not blessed";

struct GoldenRewrite {
    std::filesystem::path path;
    std::string bytes;
};

// What a case may write once it ended: everything it held when it passed and
// nothing was withheld; else nothing, and `not_blessed` says which files and
// why ("not blessed: list_empty.exitcode, list_empty.stdout (the case
// failed: ...)"), empty when there was nothing to bless.
struct BlessVerdict {
    std::vector<GoldenRewrite> to_write;
    std::string not_blessed;
};

// One case's golden rewrites; owned by the case's wrapper and used by that
// case's thread alone.
class CaseBlessing {
public:
    // A golden file that differs from what the tool did; a second hold of
    // the same file replaces the first.
    void hold(std::filesystem::path path, std::string bytes);
    // A golden file that this run may not bless whatever else happens (a run
    // that a signal ended); the first reason given is the one reported.
    void withhold(std::filesystem::path path, std::string reason);
    bool empty() const noexcept { return held_.empty() && withheld_.empty(); }

    // `why_not` is empty when every check of the case passed, else a short
    // text of why nothing may be written ("the case failed: ...").
    BlessVerdict settle(std::string_view why_not) &&;

private:
    std::vector<GoldenRewrite> held_;
    std::vector<std::filesystem::path> withheld_;
    std::string reason_;
};

// Writes every rewrite of one case or none: each goes to a temporary file
// beside its golden file first, then each is renamed over it; when a rename
// fails, the files already renamed get their old bytes back (or go, where
// there was none). Empty when all were written, else why none was, with the
// OS error. A golden file that is neither missing nor a regular file it can
// read back is not replaced: it could not be put back.
std::string write_all_or_none(const std::vector<GoldenRewrite>& rewrites);

// "not blessed: list_empty.exitcode, list_empty.stdout (<why>)", fit for
// every report.
std::string not_blessed_text(const std::vector<std::filesystem::path>& files, std::string_view why);

// The blessing of the case running on this thread; nullptr outside a case.
CaseBlessing* running_case_blessing() noexcept;

// Makes a case's blessing the running one on this thread while it lives.
class RunningCaseBlessing {
public:
    explicit RunningCaseBlessing(CaseBlessing& blessing) noexcept;
    RunningCaseBlessing(const RunningCaseBlessing&) = delete;
    RunningCaseBlessing& operator=(const RunningCaseBlessing&) = delete;
    ~RunningCaseBlessing();

private:
    CaseBlessing* outer_;
};

}  // namespace golden_live
