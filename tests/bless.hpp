// GOLDEN_LIVE_BLESS=1: the golden files a case would rewrite are held by the
// running case and written only once the whole case has passed, so a run
// that fails any other check never becomes the new truth.
#pragma once

#include <chrono>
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

// Every file a blessing makes beside the golden files starts so: the new
// bytes on their way, the old bytes kept for a roll-back, and the journal.
inline constexpr std::string_view kBlessFilePrefix = ".bless-";
inline constexpr std::string_view kBlessJournalPrefix = ".bless-journal-";

// How long a blessing, or the recovery at start, waits while another run of
// the suite holds the golden folder: a holder keeps it for a few writes and
// renames.
inline constexpr std::chrono::milliseconds kGoldenFolderPatience{60000};

// Writes every rewrite of one case (all in one folder) or none, as a
// rollback journal does. Under the golden folder's lock: each new content
// goes to a temporary beside its file, each old one to another, then a
// journal names them all; then, with the stop signals held, the renames,
// and the journal goes (the blessing is done from here on) with the kept
// old bytes. A rename that fails gets the old bytes back into every file
// already replaced (or removes it, where there was none). A process killed
// on the way leaves the journal, and recover_interrupted_blessings() at the
// next start puts every file back as it was. Empty when all were written,
// else why none was, with the OS error. A golden file that is neither
// missing nor a regular file it can read back is not replaced: it could
// not be put back.
std::string write_all_or_none(const std::vector<GoldenRewrite>& rewrites);

// What the start of a run did about blessings that a kill cut short.
struct BlessRecovery {
    // For stderr: one line per case rolled back, one for the temporaries
    // removed.
    std::vector<std::string> lines;
    // Set when a case's golden files may still be half written: no case
    // may be judged by them.
    std::string error;
};

// Under the folder's lock: every journal left in `dir` gets its case's
// files back as they were before that blessing (a blessing whose journal
// is gone was complete), then every file of kBlessFilePrefix goes. A
// holder that keeps the lock past `patience` is a blessing in progress: it
// is left alone, with a line.
BlessRecovery recover_interrupted_blessings(const std::filesystem::path& dir, std::chrono::milliseconds patience);

// Called after each step of a blessing or a recovery, with its name
// ("journal written", "renamed 1", "rolled back 1") and the folder. Each
// program links its own (build_paths.cpp): it does nothing in the suite a
// user runs, and pauses where a self-test asks in the scratch build.
void at_bless_step(std::string_view step, const std::filesystem::path& dir) noexcept;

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
