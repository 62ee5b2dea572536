// The runner on Windows. The tool starts suspended, goes into a job object of
// its own and only then runs, so that it and everything it starts belong to
// the job; the job is terminated when the run ends (and, as it is marked
// kill-on-close, when its last handle goes, whatever happens to us). Output
// comes through named pipes read with overlapped I/O on the calling thread,
// so neither stream can stall the other.
#include "platform/child_process.hpp"

#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "command_line_windows.hpp"
#include "handle_windows.hpp"
#include "platform/environment.hpp"
#include "platform/errors.hpp"
#include "platform/find_program.hpp"
#include "platform/stop.hpp"
#include "stop_registry_windows.hpp"
#include "random_windows.hpp"
#include "runner.hpp"
#include "wide_windows.hpp"

namespace platform {
namespace {

using windows::Handle;
using windows::narrow;
using windows::widen_or_throw;

[[noreturn]] void fail(DWORD code, const std::string& what) {
    throw_os_error(std::error_code(static_cast<int>(code), std::system_category()), what);
}

[[noreturn]] void fail_last(const std::string& what) { throw_os_error(last_os_error(), what); }

// ---- The environment --------------------------------------------------------

// Windows compares variable names ordinally, ignoring case.
bool same_name(std::wstring_view a, std::wstring_view b) noexcept {
    return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()),
                                  TRUE) == CSTR_EQUAL;
}

bool name_before(std::wstring_view a, std::wstring_view b) noexcept {
    return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()),
                                  TRUE) == CSTR_LESS_THAN;
}

std::wstring checked_name(const std::string& name) {
    const std::string what = "invalid environment variable name '" + name + "'";
    if (!detail::valid_env_name(name)) {
        fail(ERROR_INVALID_PARAMETER, what);
    }
    return widen_or_throw(name, what);
}

// The inherited block merged with the command's changes, sorted by name as
// CreateProcessW asks. An override replaces the variable whatever the case
// of its name.
std::wstring environment_block(const Command& command) {
    const auto& overrides = command.env_overrides;
    std::vector<std::wstring> override_names(overrides.size());
    // Checked from the last, as the last override of a name is the one used.
    for (std::size_t i = overrides.size(); i-- > 0;) {
        override_names[i] = checked_name(overrides[i].first);
        if (detail::has_nul(overrides[i].second)) {
            fail(ERROR_INVALID_PARAMETER, "invalid value of environment variable '" + overrides[i].first + "'");
        }
    }
    std::vector<std::wstring> removals;
    for (const auto& name : command.env_removals) removals.push_back(checked_name(name));

    const std::unique_ptr<wchar_t, decltype(&::FreeEnvironmentStringsW)> inherited(::GetEnvironmentStringsW(),
                                                                                   &::FreeEnvironmentStringsW);
    if (!inherited) fail_last("cannot read the environment");
    std::vector<std::wstring_view> inherited_entries;
    std::vector<std::wstring_view> inherited_names;
    for (const wchar_t* entry = inherited.get(); *entry != L'\0';) {
        const std::wstring_view text(entry);
        entry += text.size() + 1;
        inherited_entries.push_back(text);
        // "=C:=C:\dir" entries start with the separator.
        inherited_names.push_back(text.substr(0, std::min(text.find(L'=', 1), text.size())));
    }
    const std::vector<std::wstring_view> override_views(override_names.begin(), override_names.end());
    const std::vector<std::wstring_view> removal_views(removals.begin(), removals.end());
    const std::vector<detail::EnvEntry> merged =
        detail::merge_environment<wchar_t>(inherited_names, override_views, removal_views, same_name);

    std::vector<std::pair<std::wstring, std::wstring>> entries;
    entries.reserve(merged.size());
    for (const detail::EnvEntry& e : merged) {
        if (e.inherited) {
            const std::wstring_view text = inherited_entries[e.index];
            const std::size_t equals = inherited_names[e.index].size();
            entries.emplace_back(std::wstring(inherited_names[e.index]),
                                 std::wstring(text.substr(std::min(equals + 1, text.size()))));
        } else {
            const auto& [name, value] = overrides[e.index];
            entries.emplace_back(override_names[e.index],
                                 widen_or_throw(value, "invalid value of environment variable '" + name + "'"));
        }
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return name_before(a.first, b.first); });

    std::wstring block;
    for (const auto& [name, value] : entries) {
        block += name;
        block += L'=';
        block += value;
        block += L'\0';
    }
    // An empty block still needs both terminators.
    if (block.empty()) block += L'\0';
    block += L'\0';
    return block;
}

// ---- Finding the program ----------------------------------------------------

bool has_separator(std::wstring_view path) noexcept {
    return path.find_first_of(L"\\/:") != std::wstring_view::npos;
}

bool is_file(const std::wstring& path) noexcept {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// A name without a directory is looked up on our PATH, as posix_spawnp does
// on POSIX, with ".exe" added when it has no extension, as CreateProcessW
// would. CreateProcessW's own search is not used: it tries the current
// directory and our own program's directory before PATH.
std::wstring resolve_program(const std::wstring& program) {
    if (has_separator(program)) return program;
    const std::string name = narrow(program);
    std::vector<std::string> names{name};
    if (name.find('.') == std::string::npos) names.push_back(name + ".exe");
    ProgramSearch search;
    search.syntax = PathSyntax::windows;
    search.quotes = PathQuotes::strip;
    search.runnable = [](const std::string& path) {
        const std::optional<std::wstring> wide = windows::widen(path);
        return wide && is_file(*wide);
    };
    const std::optional<std::string> found = find_program(names, env_var("PATH").value_or(""), search);
    return found ? widen_or_throw(*found, "cannot start " + name) : std::wstring();
}

// ---- Pipes ------------------------------------------------------------------

constexpr DWORD kPipeSize = 1024 * 1024;

struct OutputPipe {
    Handle read;   // ours: overlapped
    Handle write;  // the child's: inheritable, synchronous as a console program expects
};

OutputPipe make_output_pipe() {
    // Anonymous pipes cannot be read with overlapped I/O, so each run makes
    // a uniquely named one; FIRST_PIPE_INSTANCE makes sure it is ours.
    const std::wstring name = L"\\\\.\\pipe\\golden_live-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                              std::to_wstring(windows::random_64());
    Handle read(::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                   PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0,
                                   kPipeSize, 0, nullptr));
    if (!read) fail_last("cannot create pipe");
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    Handle write(::CreateFileW(name.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0, &inheritable, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!write) fail_last("cannot open pipe");
    return {std::move(read), std::move(write)};
}

// Whether some process still holds the write end of a pipe we read. The
// server end of a named pipe turns to the closing state once the last
// client handle is gone, buffered data or not.
std::optional<bool> has_writer(HANDLE pipe) {
    using Query = NTSTATUS(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, FILE_INFORMATION_CLASS);
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    const auto query = ntdll == nullptr ? nullptr
                                        : reinterpret_cast<Query>(reinterpret_cast<void*>(
                                              ::GetProcAddress(ntdll, "NtQueryInformationFile")));
    if (query == nullptr) return std::nullopt;
    struct PipeLocalInformation {
        ULONG NamedPipeType, NamedPipeConfiguration, MaximumInstances, CurrentInstances, InboundQuota,
            ReadDataAvailable, OutboundQuota, WriteQuotaAvailable, NamedPipeState, NamedPipeEnd;
    } info{};
    IO_STATUS_BLOCK status{};
    constexpr auto kFilePipeLocalInformation = static_cast<FILE_INFORMATION_CLASS>(24);
    constexpr ULONG kConnected = 3;
    if (query(pipe, &status, &info, sizeof info, kFilePipeLocalInformation) < 0) return std::nullopt;
    return info.NamedPipeState == kConnected;
}

// One output stream, read a chunk at a time with an overlapped ReadFile into
// the spare room of its capture; the room is not touched while a read is
// pending.
class Reader {
public:
    // No pipe (the stream goes to a file): nothing to read.
    Reader(HANDLE pipe, Bytes& capture, std::uint64_t limit)
        : pipe_(pipe), capture_(capture), limit_(limit), done_(pipe == nullptr) {
        event_ = Handle(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (!event_) fail_last("cannot create event");
    }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    ~Reader() { cancel(); }

    bool done() const noexcept { return done_; }
    bool pending() const noexcept { return pending_; }
    bool over_limit() const noexcept { return over_limit_; }
    const std::error_code& error() const noexcept { return error_; }
    HANDLE event() const noexcept { return event_.get(); }
    HANDLE pipe() const noexcept { return pipe_; }

    // Issues the next read unless the stream is finished.
    void start() {
        if (done_ || pending_) return;
        // Never more than one byte past the limit, which tells that the
        // stream passed it.
        const std::uint64_t left = limit_ - std::min<std::uint64_t>(limit_, capture_.size());
        const std::size_t wanted = left >= kPipeSize ? kPipeSize : static_cast<std::size_t>(left) + 1;
        const std::span<char> room = capture_.reserve_tail(wanted);
        overlapped_ = OVERLAPPED{};
        overlapped_.hEvent = event_.get();
        if (!::ReadFile(pipe_, room.data(), static_cast<DWORD>(wanted), nullptr, &overlapped_) &&
            ::GetLastError() != ERROR_IO_PENDING) {
            finish(::GetLastError());
            return;
        }
        // Done at once or not, the event tells when it is.
        pending_ = true;
    }

    // Takes in a read that has completed; false while it is still pending.
    bool complete() {
        if (!pending_) return true;
        DWORD got = 0;
        if (!::GetOverlappedResult(pipe_, &overlapped_, &got, FALSE)) {
            const DWORD error = ::GetLastError();
            if (error == ERROR_IO_INCOMPLETE) return false;
            pending_ = false;
            finish(error);
            return true;
        }
        pending_ = false;
        take(got);
        return true;
    }

    // Everything until end of file.
    void read_to_end() {
        while (!done_) {
            start();
            if (pending_ && ::WaitForSingleObject(event_.get(), INFINITE) != WAIT_OBJECT_0) fail_last("cannot wait for a pipe");
            complete();
        }
    }

    // What the pipe already holds, without waiting for more.
    void read_available() {
        for (;;) {
            start();
            if (done_ || !complete()) break;
        }
    }

    // Stops the pending read, keeping what it had got.
    void cancel() noexcept {
        if (!pending_) return;
        ::CancelIoEx(pipe_, &overlapped_);
        DWORD got = 0;
        const bool ok = ::GetOverlappedResult(pipe_, &overlapped_, &got, TRUE);
        pending_ = false;
        if (ok) take(got);
        done_ = true;
    }

private:
    // A read never asks for more than one byte past the limit.
    void take(DWORD got) {
        capture_.commit(got);
        if (capture_.size() > limit_) {
            over_limit_ = true;
            done_ = true;
        }
    }

    void finish(DWORD error) {
        done_ = true;
        // The last writer closed its end: end of file.
        if (error != ERROR_BROKEN_PIPE && error != ERROR_PIPE_NOT_CONNECTED && error != ERROR_OPERATION_ABORTED) {
            error_ = std::error_code(static_cast<int>(error), std::system_category());
        }
    }

    HANDLE pipe_;
    Bytes& capture_;
    std::uint64_t limit_;
    Handle event_;
    OVERLAPPED overlapped_{};
    bool pending_ = false;
    bool done_ = false;
    bool over_limit_ = false;
    std::error_code error_;
};

// ---- The job ----------------------------------------------------------------

Handle make_job() {
    Handle job(::CreateJobObjectW(nullptr, nullptr));
    if (!job) fail_last("cannot create job object");
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    // Kill-on-close: nothing of the run outlives our handle, even if we
    // crash. Die-on-unhandled-exception: a crashing tool ends with its
    // exception code instead of waiting on an error-report dialog.
    limits.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
    if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        fail_last("cannot set up job object");
    }
    return job;
}

std::vector<DWORD> job_processes(HANDLE job) {
    constexpr std::size_t kRoom = 1024;
    // The list is a header followed by ULONG_PTR ids.
    std::vector<ULONG_PTR> buffer(kRoom + 2);
    auto* list = reinterpret_cast<JOBOBJECT_BASIC_PROCESS_ID_LIST*>(buffer.data());
    std::vector<DWORD> pids;
    if (!::QueryInformationJobObject(job, JobObjectBasicProcessIdList, list,
                                     static_cast<DWORD>(buffer.size() * sizeof(ULONG_PTR)), nullptr) &&
        ::GetLastError() != ERROR_MORE_DATA) {
        return pids;
    }
    for (DWORD i = 0; i < list->NumberOfProcessIdsInList; ++i) pids.push_back(static_cast<DWORD>(list->ProcessIdList[i]));
    return pids;
}

// Its command line as it was started (Windows 8.1 and later), else the path
// of its program, cut short when long.
std::string command_of(DWORD pid) {
    constexpr std::size_t kShown = 200;
    const Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process) return "?";
    std::wstring text;
    using Query = NTSTATUS(NTAPI*)(HANDLE, PROCESSINFOCLASS, PVOID, ULONG, PULONG);
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    const auto query = ntdll == nullptr ? nullptr
                                        : reinterpret_cast<Query>(reinterpret_cast<void*>(
                                              ::GetProcAddress(ntdll, "NtQueryInformationProcess")));
    constexpr auto kProcessCommandLineInformation = static_cast<PROCESSINFOCLASS>(60);
    // The answer is a UNICODE_STRING whose text follows it in the buffer.
    std::vector<ULONG_PTR> buffer(8192 / sizeof(ULONG_PTR));
    ULONG needed = 0;
    if (query != nullptr && query(process.get(), kProcessCommandLineInformation, buffer.data(),
                                  static_cast<ULONG>(buffer.size() * sizeof(ULONG_PTR)), &needed) >= 0) {
        const auto* line = reinterpret_cast<const UNICODE_STRING*>(buffer.data());
        if (line->Buffer != nullptr) text.assign(line->Buffer, line->Length / sizeof(wchar_t));
    }
    if (text.empty()) {
        text.assign(MAX_PATH * 4, L'\0');
        auto size = static_cast<DWORD>(text.size());
        if (!::QueryFullProcessImageNameW(process.get(), 0, text.data(), &size)) return "?";
        text.resize(size);
    }
    std::string shown = narrow(text);
    if (shown.size() > kShown) {
        // Not inside a character.
        std::size_t cut = kShown;
        while (cut > 0 && (static_cast<unsigned char>(shown[cut]) & 0xC0) == 0x80) --cut;
        shown = shown.substr(0, cut) + "...";
    }
    return shown;
}

DWORD active_processes(HANDLE job) {
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info{};
    if (!::QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &info, sizeof info, nullptr)) return 0;
    return info.ActiveProcesses;
}

// Ends every process of the job when run() leaves, by any way, and waits
// until they are gone, so that no file or directory of the run is still in
// use when the caller removes it.
class JobGuard {
public:
    JobGuard(HANDLE job, HANDLE process) noexcept : job_(job), process_(process) {}
    JobGuard(const JobGuard&) = delete;
    JobGuard& operator=(const JobGuard&) = delete;
    ~JobGuard() {
        ::TerminateJobObject(job_, windows::kEndedByRunner);
        ::WaitForSingleObject(process_, INFINITE);
        // Termination is asynchronous; the bound only guards against a job
        // whose count the OS does not keep.
        for (int i = 0; i < 5000 && active_processes(job_) > 0; ++i) ::Sleep(1);
    }

private:
    HANDLE job_;
    HANDLE process_;
};

// Frees the attribute list however run() leaves.
class AttributeList {
public:
    explicit AttributeList(std::span<HANDLE> inherited) {
        SIZE_T size = 0;
        ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage_.resize(size);
        list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
        if (!::InitializeProcThreadAttributeList(list_, 1, 0, &size)) fail_last("cannot start process");
        // Only these handles go to the child: without the list it would get
        // every inheritable handle we have, a concurrent run's pipe ends
        // among them, and that run would not see end of file until this
        // child ended.
        if (!::UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                         inherited.size_bytes(), nullptr, nullptr)) {
            ::DeleteProcThreadAttributeList(list_);
            fail_last("cannot start process");
        }
    }
    AttributeList(const AttributeList&) = delete;
    AttributeList& operator=(const AttributeList&) = delete;
    ~AttributeList() { ::DeleteProcThreadAttributeList(list_); }
    LPPROC_THREAD_ATTRIBUTE_LIST get() const noexcept { return list_; }

private:
    std::vector<char> storage_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

DWORD wait_timeout(std::optional<std::chrono::milliseconds> until_deadline) {
    if (!until_deadline) return INFINITE;
    return static_cast<DWORD>(std::min<std::chrono::milliseconds::rep>(until_deadline->count(), 24 * 3600 * 1000));
}

// The program CreateProcessW is to start, found on PATH; `what` names the
// path found where it differs from the one given.
std::wstring program_to_start(const Command& command, std::string& what) {
    if (command.program.empty()) fail(ERROR_FILE_NOT_FOUND, what);
    const std::wstring wide_program = widen_or_throw(command.program, what);
    if (wide_program.find_first_of(L"\"\0", 0, 2) != std::wstring::npos) fail(ERROR_INVALID_NAME, what);
    const std::wstring program = resolve_program(wide_program);
    if (program.empty()) fail(ERROR_FILE_NOT_FOUND, what + " (not found on PATH)");
    if (program != wide_program) what += " (" + narrow(program) + ")";
    if (is_batch_file_name(narrow(program))) {
        fail(ERROR_BAD_EXE_FORMAT, what + ": batch files are not started directly; run cmd.exe /c instead");
    }
    return program;
}

// The child's three streams, and the ends of them this process keeps.
struct Streams {
    Handle in_read;
    OutputPipe out;
    Handle out_file;
    OutputPipe err;
    HANDLE child_out = nullptr;  // out_file or out.write

    // Once the child has its own copies: the reads then see the end when
    // it and all that inherited them are gone.
    void close_child_ends() noexcept {
        in_read.reset();
        out.write.reset();
        out_file.reset();
        err.write.reset();
    }
};

Streams open_streams(const Command& command) {
    Streams streams;
    // Standard input: a pipe whose write end is closed at once, so the
    // child reads end of file.
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE in_read_raw = nullptr;
    HANDLE in_write_raw = nullptr;
    if (!::CreatePipe(&in_read_raw, &in_write_raw, &inheritable, 0)) fail_last("cannot create pipe");
    streams.in_read = Handle(in_read_raw);
    Handle(in_write_raw).reset();
    if (command.stdout_file) {
        streams.out_file = Handle(::CreateFileW(command.stdout_file->c_str(), GENERIC_WRITE,
                                                FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, CREATE_ALWAYS,
                                                FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!streams.out_file) {
            fail_last("cannot open " + narrow(command.stdout_file->native()) + " for the standard output of " +
                      command.program);
        }
    } else {
        streams.out = make_output_pipe();
    }
    streams.err = make_output_pipe();
    streams.child_out = command.stdout_file ? streams.out_file.get() : streams.out.write.get();
    return streams;
}

// Reads the child's two streams until it exits, and ends its job at the
// deadline or the output limit. True when the runner ended it.
bool pump(const Command& command, HANDLE job, HANDLE process, std::span<Reader, 2> readers,
          const detail::RunLimits& limits, Output& result) {
    bool ended_by_us = false;
    const auto end_run = [&] {
        ::TerminateJobObject(job, windows::kEndedByRunner);
        ended_by_us = true;
    };

    for (;;) {
        if (limits.deadline_reached(result)) end_run();
        std::array<HANDLE, 3> waits{process};
        std::array<Reader*, 3> owners{nullptr};
        DWORD count = 1;
        for (Reader& reader : readers) {
            reader.start();
            if (reader.over_limit() && !result.over_limit) {
                detail::RunLimits::note_over_limit(result, &reader == &readers[0] ? StreamId::out : StreamId::err);
                end_run();
            }
            if (reader.pending()) {
                owners[count] = &reader;
                waits[count++] = reader.event();
            }
        }
        const DWORD timeout = wait_timeout(limits.until_deadline(result));
        const DWORD woke = ::WaitForMultipleObjects(count, waits.data(), FALSE, timeout);
        if (woke == WAIT_OBJECT_0) return ended_by_us;
        if (woke == WAIT_TIMEOUT) continue;
        if (woke == WAIT_FAILED || woke >= WAIT_OBJECT_0 + count) fail_last("cannot wait for " + command.program);
        owners[woke - WAIT_OBJECT_0]->complete();
    }
}

// Once the tool has exited: the rest of its streams, and the processes
// still in its job. A stream nobody else holds is read to its end; one that
// a process it left behind still holds gives what it has now, and the run
// does not wait for that process.
void collect(const Command& command, HANDLE job, DWORD child, std::span<Reader, 2> readers, Output& result) {
    const std::vector<DWORD> left = job_processes(job);
    for (Reader& reader : readers) {
        if (reader.done()) continue;
        const std::optional<bool> held = has_writer(reader.pipe());
        if (held.value_or(!left.empty())) {
            reader.read_available();
            reader.cancel();
            result.output_held_open = true;
        } else {
            reader.read_to_end();
        }
        if (reader.over_limit()) {
            detail::RunLimits::note_over_limit(result, &reader == &readers[0] ? StreamId::out : StreamId::err);
        }
    }
    for (const DWORD pid : left) {
        if (pid != child) result.left_running.push_back({pid, command_of(pid)});
    }
    for (const Reader& reader : readers) {
        if (reader.error()) throw_os_error(reader.error(), "cannot read the output of " + command.program);
    }
    for (Bytes* capture : {&result.stdout_bytes, &result.stderr_bytes}) {
        // Nothing came: give back the reserved room rather than keep it empty.
        if (capture->empty()) *capture = Bytes();
    }
}

}  // namespace

Output run(const Command& command) {
    std::string what = "cannot start " + command.program;
    const std::wstring program = program_to_start(command, what);
    detail::check_arguments(command, what, ERROR_INVALID_PARAMETER);
    for (const auto& arg : command.args) widen_or_throw(arg, what + ": argument is not UTF-8");
    // argv[0] is the program as given, as on POSIX; the path found on PATH
    // only tells CreateProcessW what to start.
    std::wstring line = widen_or_throw(windows::command_line(command.program, command.args, windows::LineFor::process), what);
    std::wstring environment = environment_block(command);
    std::optional<std::wstring> directory;
    if (command.working_dir) directory = command.working_dir->native();

    Streams streams = open_streams(command);
    std::array<HANDLE, 3> inherited{streams.in_read.get(), streams.child_out, streams.err.write.get()};
    const AttributeList attributes(inherited);
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = streams.in_read.get();
    startup.StartupInfo.hStdOutput = streams.child_out;
    startup.StartupInfo.hStdError = streams.err.write.get();
    startup.lpAttributeList = attributes.get();

    const Handle job = make_job();
    throw_if_interrupted();
    const auto started = std::chrono::steady_clock::now();
    PROCESS_INFORMATION info{};
    // Suspended until it is in the job, so that nothing it starts can be
    // outside it. No console: a Ctrl-C it sends to "its" console
    // (GenerateConsoleCtrlEvent) would reach every process on ours, us
    // among them; only the user's Ctrl-C may stop the run, as a process
    // group of its own gives on POSIX. Not a hidden console of its own
    // (CREATE_NO_WINDOW): Wine starts a console host for it inside the job,
    // holding the tool's pipes, so every run would read as leaving a
    // process that held its output.
    if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                          CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT | CREATE_SUSPENDED |
                              DETACHED_PROCESS,
                          environment.data(), directory ? directory->c_str() : nullptr, &startup.StartupInfo,
                          &info)) {
        fail_last(what);
    }
    const Handle process(info.hProcess);
    const Handle thread(info.hThread);
    if (!::AssignProcessToJobObject(job.get(), process.get())) {
        const std::error_code error = last_os_error();
        ::TerminateProcess(process.get(), windows::kEndedByRunner);
        throw_os_error(error, what + ": cannot put it in a job object");
    }
    const JobGuard guard(job.get(), process.get());
    const windows::TrackedJob tracked(job.get());
    if (::ResumeThread(thread.get()) == static_cast<DWORD>(-1)) fail_last(what);
    streams.close_child_ends();

    Output result;
    result.pid = info.dwProcessId;
    Reader readers[2] = {{streams.out.read.get(), result.stdout_bytes, command.output_limit},
                         {streams.err.read.get(), result.stderr_bytes, command.output_limit}};
    const detail::RunLimits limits(command, started);
    const bool ended_by_us = pump(command, job.get(), process.get(), readers, limits, result);
    collect(command, job.get(), info.dwProcessId, readers, result);

    DWORD code = 0;
    if (!::GetExitCodeProcess(process.get(), &code)) fail_last("cannot wait for " + command.program);
    throw_if_interrupted();
    // The code we gave it when we ended it is not the tool's own.
    if (!(ended_by_us && code == windows::kEndedByRunner)) result.end.code = static_cast<std::int32_t>(code);
    return result;
}

}  // namespace platform
