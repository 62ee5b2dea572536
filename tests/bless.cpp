#include "bless.hpp"

#include <algorithm>
#include <exception>
#include <optional>
#include <random>
#include <system_error>
#include <utility>

#include <platform/directory_lock.hpp>
#include <platform/errors.hpp>
#include <platform/files.hpp>
#include <platform/signals_held.hpp>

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

// 64 random bits: two blessing runs never pick the same name.
std::string random_suffix() {
    std::random_device random;
    return std::to_string(random()) + std::to_string(random());
}

// A new file in `dir` holding `bytes`, on disk: its name, or empty with
// `error` set.
std::string write_temporary(const std::filesystem::path& dir, std::string_view bytes, std::string& error,
                            std::string_view prefix = kBlessFilePrefix) {
    const std::string name = std::string(prefix) + random_suffix();
    const std::filesystem::path temporary = dir / name;
    std::error_code failed;
    try {
        platform::write_file(temporary, bytes, platform::WriteMode::create_new);
        std::filesystem::permissions(temporary, std::filesystem::perms(0644), failed);
        if (!failed) platform::sync_to_disk(temporary);
    } catch (const std::system_error& write_error) {
        failed = write_error.code();
    }
    if (!failed) return name;
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    error = os_error_text("cannot write " + temporary.string(), failed);
    return {};
}

// Names go into the journal one per field: a tab or a line break in one
// would split it, and a path could lead out of the folder.
bool plain_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\\\t\n\r\0", 6)) == std::string_view::npos;
}

constexpr std::string_view kJournalHeader = "golden_live bless journal\n";
constexpr std::string_view kJournalEnd = "end\n";

// One golden file of a blessing, by name in its folder.
struct JournalEntry {
    std::string file;
    std::string temporary;  // the new bytes, until renamed over `file`
    std::string kept;       // the old bytes; empty: there was no file
};

struct Journal {
    std::string golden_name;
    std::vector<JournalEntry> entries;
};

std::string journal_text(const Journal& journal) {
    std::string text(kJournalHeader);
    text += "case\t" + journal.golden_name + "\n";
    for (const JournalEntry& entry : journal.entries) {
        text += "file\t" + entry.file + "\t" + entry.temporary + "\t" + entry.kept + "\n";
    }
    return text + std::string(kJournalEnd);
}

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (std::size_t from = 0;;) {
        const std::size_t at = text.find(separator, from);
        parts.push_back(text.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
        if (at == std::string_view::npos) return parts;
        from = at + 1;
    }
}

bool ours(std::string_view name) { return plain_name(name) && name.starts_with(kBlessFilePrefix); }

// The journal, or nullopt with `error` set: one that does not read whole
// was not written by a blessing, which puts it in place complete.
std::optional<Journal> parse_journal(std::string_view text, std::string& error) {
    if (!text.starts_with(kJournalHeader) || !text.ends_with(kJournalEnd)) {
        error = "it is not a whole journal";
        return std::nullopt;
    }
    text.remove_prefix(kJournalHeader.size());
    text.remove_suffix(kJournalEnd.size());
    Journal journal;
    std::vector<std::string_view> lines = split(text, '\n');
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
    for (const std::string_view line : lines) {
        const std::vector<std::string_view> fields = split(line, '\t');
        if (fields.size() == 2 && fields[0] == "case" && journal.golden_name.empty() && plain_name(fields[1])) {
            journal.golden_name = std::string(fields[1]);
        } else if (fields.size() == 4 && fields[0] == "file" && plain_name(fields[1]) && !ours(fields[1]) &&
                   ours(fields[2]) && (fields[3].empty() || ours(fields[3]))) {
            journal.entries.push_back({std::string(fields[1]), std::string(fields[2]), std::string(fields[3])});
        } else {
            error = "it holds a line it should not: " + report_text(std::string(line));
            return std::nullopt;
        }
    }
    if (journal.golden_name.empty() || journal.entries.empty()) {
        error = "it names no case or no file";
        return std::nullopt;
    }
    return journal;
}

// Puts one file of a journal back as it was before the blessing; safe to
// do again after a kill midway. Empty when that went well.
std::string roll_back(const std::filesystem::path& dir, const JournalEntry& entry) {
    const std::filesystem::path path = dir / entry.file;
    std::error_code failed;
    if (!entry.kept.empty()) {
        // Gone: renamed back by an earlier roll-back already.
        if (!std::filesystem::exists(dir / entry.kept, failed) && !failed) return {};
        if (!failed) std::filesystem::rename(dir / entry.kept, path, failed);
        return failed ? os_error_text("cannot put back " + path.string(), failed) : std::string();
    }
    // There was no file; a directory there was never replaced.
    const auto type = std::filesystem::symlink_status(path, failed).type();
    if (type == std::filesystem::file_type::not_found || type == std::filesystem::file_type::directory) return {};
    if (!failed) std::filesystem::remove(path, failed);
    return failed ? os_error_text("cannot remove " + path.string() + " again", failed) : std::string();
}

void sync_folder(const std::filesystem::path& dir) {
    try {
        platform::sync_to_disk(dir);
    } catch (const std::system_error&) {
        // The renames stand for the running system; only a power cut could
        // still undo them, and the journal's order keeps even that whole.
    }
}

void remove_quietly(const std::filesystem::path& dir, std::string_view name) {
    if (name.empty()) return;
    std::error_code ignored;
    std::filesystem::remove(dir / name, ignored);
}

std::string names_text(const std::vector<std::string>& names) {
    std::string text;
    for (const auto& name : names) text += (text.empty() ? "" : ", ") + name;
    return report_text(text);
}

// The folder's lock, waiting up to `patience` for another run to let it go.
std::optional<platform::DirectoryLock> lock_folder(const std::filesystem::path& dir,
                                                   std::chrono::milliseconds patience) {
    if (auto lock = platform::DirectoryLock::acquire(dir, std::chrono::milliseconds(0))) return lock;
    at_bless_step("waiting for the folder", dir);
    return platform::DirectoryLock::acquire(dir, patience);
}

}  // namespace

std::string write_all_or_none(const std::vector<GoldenRewrite>& rewrites) {
    if (rewrites.empty()) return {};
    const std::filesystem::path dir = rewrites.front().path.parent_path();
    Journal journal{rewrites.front().path.stem().string(), {}};
    for (const GoldenRewrite& rewrite : rewrites) {
        const std::string name = rewrite.path.filename().string();
        if (rewrite.path.parent_path() != dir || !plain_name(name) || ours(name) || !plain_name(journal.golden_name)) {
            return "cannot bless " + rewrite.path.string() + ": a case's golden files are plain names in one folder";
        }
    }
    std::optional<platform::DirectoryLock> lock;
    try {
        lock = lock_folder(dir, kGoldenFolderPatience);
    } catch (const std::system_error& failed) {
        return os_error_text("cannot lock " + dir.string() + " to bless in it", failed.code());
    }
    if (!lock) {
        return "cannot bless in " + dir.string() + ": another run of the suite has held it for " +
               std::to_string(kGoldenFolderPatience.count() / 1000) + " s";
    }

    std::string error;
    for (const GoldenRewrite& rewrite : rewrites) {
        JournalEntry entry{rewrite.path.filename().string(), {}, {}};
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
            if (old.readable) entry.kept = write_temporary(dir, old.content, error);
        }
        if (error.empty()) entry.temporary = write_temporary(dir, rewrite.bytes, error);
        journal.entries.push_back(std::move(entry));
        if (!error.empty()) break;
    }
    const auto remove_files_of = [&](const Journal& made) {
        for (const JournalEntry& entry : made.entries) {
            remove_quietly(dir, entry.temporary);
            remove_quietly(dir, entry.kept);
        }
    };
    if (!error.empty()) {
        remove_files_of(journal);
        return error;
    }
    at_bless_step("temporaries written", dir);

    // Put in place whole, by a rename, so that a journal is never half read.
    const std::string draft = write_temporary(dir, journal_text(journal), error);
    const std::filesystem::path journal_path = dir / (std::string(kBlessJournalPrefix) + random_suffix());
    if (error.empty()) {
        std::error_code failed;
        std::filesystem::rename(dir / draft, journal_path, failed);
        if (failed) error = os_error_text("cannot write " + journal_path.string(), failed);
    }
    if (!error.empty()) {
        remove_quietly(dir, draft);
        remove_files_of(journal);
        return error;
    }
    sync_folder(dir);
    at_bless_step("journal written", dir);

    // From the first rename to the journal's removal no signal but SIGKILL
    // may end the process, so only a kill needs the recovery.
    const platform::SignalsHeld held;
    std::size_t renamed = 0;
    for (const JournalEntry& entry : journal.entries) {
        std::error_code failed;
        std::filesystem::rename(dir / entry.temporary, dir / entry.file, failed);
        if (failed) {
            error = os_error_text("cannot replace " + (dir / entry.file).string(), failed);
            break;
        }
        ++renamed;
        at_bless_step("renamed " + std::to_string(renamed), dir);
    }
    if (!error.empty()) {
        std::string put_back;
        for (std::size_t i = renamed; i-- > 0;) {
            if (const std::string failed = roll_back(dir, journal.entries[i]); !failed.empty()) {
                put_back += "; " + failed;
            }
        }
        if (!put_back.empty()) {
            // The journal stays: the next run of the suite tries again.
            return error + put_back + "; the next run of the suite puts back what it can";
        }
    }
    sync_folder(dir);
    std::error_code failed;
    std::filesystem::remove(journal_path, failed);
    if (failed && error.empty()) {
        // Still there, it would roll the blessing back at the next start:
        // say so now rather than then.
        error = os_error_text("cannot remove the journal " + journal_path.string(), failed) +
                "; the next run of the suite puts back the old golden files";
        return error;
    }
    at_bless_step("journal removed", dir);
    remove_files_of(journal);
    sync_folder(dir);
    return error;
}

BlessRecovery recover_interrupted_blessings(const std::filesystem::path& dir, std::chrono::milliseconds patience) {
    BlessRecovery recovery;
    std::error_code failed;
    if (!std::filesystem::is_directory(dir, failed)) return recovery;
    const auto scan = [&](std::vector<std::string>& journals, std::vector<std::string>& others) {
        for (std::filesystem::directory_iterator entry(dir, failed), end; !failed && entry != end;
             entry.increment(failed)) {
            const std::string name = entry->path().filename().string();
            if (!ours(name)) continue;
            (name.starts_with(kBlessJournalPrefix) ? journals : others).push_back(name);
        }
        if (failed) recovery.error = os_error_text("cannot look for an interrupted bless in " + dir.string(), failed);
        return !failed;
    };
    std::vector<std::string> journals;
    std::vector<std::string> others;
    // Most starts find nothing, and need no lock: a read-only checkout, or
    // a file system without locks, runs as well as any.
    if (!scan(journals, others) || (journals.empty() && others.empty())) return recovery;
    std::optional<platform::DirectoryLock> lock;
    try {
        lock = lock_folder(dir, patience);
    } catch (const std::system_error& error) {
        recovery.error = os_error_text("cannot lock " + dir.string() + " to roll back an interrupted bless", error.code());
        return recovery;
    }
    if (!lock) {
        recovery.lines.push_back("another run of the suite has been blessing in " + report_text(dir.string()) +
                                 " for " + std::to_string(patience.count() / 1000) +
                                 " s; its files were left alone");
        return recovery;
    }
    // What the holder before us left, once it let go.
    journals.clear();
    others.clear();
    if (!scan(journals, others)) return recovery;
    std::sort(journals.begin(), journals.end());
    std::sort(others.begin(), others.end());
    for (const std::string& name : journals) {
        const std::filesystem::path path = dir / name;
        std::string error;
        std::optional<Journal> journal;
        try {
            journal = parse_journal(platform::read_regular_file(path, kGoldenFileLimit), error);
        } catch (const std::exception& read_error) {
            error = report_text(read_error.what());
        }
        if (!journal) {
            recovery.error = "cannot read " + report_text(path.string()) + ", left by an interrupted bless: " + error +
                             "; put its case's golden files back by hand (git checkout) and remove the files " +
                             std::string(kBlessFilePrefix) + "* beside it";
            return recovery;
        }
        std::vector<std::string> files;
        for (std::size_t i = 0; i < journal->entries.size(); ++i) {
            if (const std::string why = roll_back(dir, journal->entries[i]); !why.empty()) {
                recovery.error = "cannot roll back an interrupted bless of " + journal->golden_name + ": " +
                                 report_text(why) + "; the next run of the suite tries again";
                return recovery;
            }
            files.push_back(journal->entries[i].file);
            at_bless_step("rolled back " + std::to_string(i + 1), dir);
        }
        sync_folder(dir);
        std::filesystem::remove(path, failed);
        if (failed) {
            recovery.error = os_error_text("cannot remove " + path.string() + " once its bless was rolled back", failed);
            return recovery;
        }
        recovery.lines.push_back("an interrupted bless of " + journal->golden_name + " was rolled back: " +
                                 names_text(files) + " hold what they held before it");
    }
    std::vector<std::string> removed;
    std::vector<std::string> left;
    for (const std::string& name : others) {
        // The kept old bytes of a journal are back in place already.
        if (std::filesystem::remove(dir / name, failed)) removed.push_back(name);
        if (failed) left.push_back(os_error_text("cannot remove " + (dir / name).string(), failed));
    }
    if (!removed.empty()) {
        recovery.lines.push_back("removed the temporary files of an interrupted bless from " +
                                 report_text(dir.string()) + ": " + names_text(removed));
    }
    for (const std::string& line : left) recovery.lines.push_back(report_text(line));
    sync_folder(dir);
    return recovery;
}

CaseBlessing* running_case_blessing() noexcept { return running_blessing; }

RunningCaseBlessing::RunningCaseBlessing(CaseBlessing& blessing) noexcept : outer_(running_blessing) {
    running_blessing = &blessing;
}

RunningCaseBlessing::~RunningCaseBlessing() { running_blessing = outer_; }

}  // namespace golden_live
