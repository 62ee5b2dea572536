// The runner of the built yarv on Windows.
#include "support.hpp"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdint>
#include <cwchar>
#include <cwctype>
#include <stdexcept>
#include <thread>

namespace yarv_test {
namespace {

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what + ": Windows error " + std::to_string(::GetLastError()));
}

std::wstring wide(std::string_view utf8) {
    if (utf8.empty()) {
        return {};
    }
    const int size = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring text(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), text.data(), size);
    return text;
}

class Handle {
public:
    Handle() noexcept = default;
    explicit Handle(HANDLE handle) noexcept : handle_(handle) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(); }
    HANDLE get() const noexcept { return handle_; }
    HANDLE* out() noexcept { return &handle_; }
    void reset() noexcept {
        if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) {
            ::CloseHandle(handle_);
        }
        handle_ = nullptr;
    }

private:
    HANDLE handle_ = nullptr;
};

// One argument as the Microsoft C runtime splits a command line: quotes
// around it, backslashes doubled only where a quote follows them.
void append_quoted(std::wstring& line, const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

bool same_name(std::wstring_view a, std::wstring_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::towupper(a[i]) != std::towupper(b[i])) {
            return false;
        }
    }
    return true;
}

// The test's own environment with `changes` applied; names compare without case.
std::wstring environment_block(const EnvChanges& changes) {
    std::wstring block;
    wchar_t* const strings = ::GetEnvironmentStringsW();
    for (const wchar_t* entry = strings; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
        const std::wstring_view line(entry);
        // Entries such as "=C:=C:\\x" begin with '='; their name runs to the second one.
        const std::size_t equals = line.find(L'=', 1);
        const std::wstring_view name = line.substr(0, equals);
        bool replaced = false;
        for (const auto& change : changes) {
            replaced = replaced || same_name(name, wide(change.first));
        }
        if (!replaced) {
            block.append(line);
            block += L'\0';
        }
    }
    ::FreeEnvironmentStringsW(strings);
    for (const auto& [name, value] : changes) {
        if (value) {
            block += wide(name) + L"=" + wide(*value);
            block += L'\0';
        }
    }
    block += L'\0';
    return block;
}

void drain(HANDLE pipe, std::string& sink) {
    char buffer[65536];
    DWORD got = 0;
    while (::ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        sink.append(buffer, got);
    }
}

// Runs the built yarv to its end; the child's id, now free, goes to `pid`.
RunResult run_to_end(const std::vector<std::string>& args, const EnvChanges& env, const fs::path& cwd,
                     const std::optional<fs::path>& stdout_file, DWORD& pid) {
    std::wstring line;
    append_quoted(line, fs::path(YARV_BINARY).native());
    for (const auto& arg : args) {
        line += L' ';
        append_quoted(line, wide(arg));
    }
    std::wstring block = environment_block(env);

    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    Handle in(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                            nullptr));
    Handle out_read, out_write, err_read, err_write;
    if (!::CreatePipe(out_read.out(), out_write.out(), &inherit, 0) ||
        !::CreatePipe(err_read.out(), err_write.out(), &inherit, 0)) {
        fail("CreatePipe");
    }
    // Only the child's ends are inherited.
    ::SetHandleInformation(out_read.get(), HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(err_read.get(), HANDLE_FLAG_INHERIT, 0);
    if (stdout_file) {
        out_write.reset();
        *out_write.out() = ::CreateFileW(stdout_file->c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                         &inherit, OPEN_EXISTING, 0, nullptr);
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in.get();
    startup.hStdOutput = out_write.get();
    startup.hStdError = err_write.get();
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT, block.data(),
                          cwd.c_str(), &startup, &info)) {
        fail("CreateProcessW " + std::string(YARV_BINARY));
    }
    Handle process(info.hProcess);
    Handle thread(info.hThread);
    pid = info.dwProcessId;
    out_write.reset();
    err_write.reset();
    in.reset();

    RunResult result;
    // Both pipes at once, so that a full one never stalls the child.
    std::thread errors([&] { drain(err_read.get(), result.err); });
    drain(out_read.get(), result.out);
    errors.join();
    ::WaitForSingleObject(process.get(), INFINITE);
    DWORD code = 0;
    if (!::GetExitCodeProcess(process.get(), &code)) {
        fail("GetExitCodeProcess");
    }
    // Read as signed: a crash status such as 0xC0000005 is negative.
    result.exit_code = static_cast<int>(static_cast<std::int32_t>(code));
    return result;
}

}  // namespace

long long current_pid() {
    return static_cast<long long>(::GetCurrentProcessId());
}

long long reaped_pid() {
    DWORD pid = 0;
    run_to_end({"--version"}, {}, fs::current_path(), std::nullopt, pid);
    // Every handle to the child is closed, so nothing keeps its id alive.
    return static_cast<long long>(pid);
}

RunResult run_yarv(const std::vector<std::string>& args, const EnvChanges& env, const fs::path& cwd,
                   const std::optional<fs::path>& stdout_file) {
    DWORD pid = 0;
    return run_to_end(args, env, cwd, stdout_file, pid);
}

}  // namespace yarv_test
