// The temporary directory on Windows: under the user's temp folder, unique
// under contention, and removed whole even when a tool left read-only files
// and folders, deep trees or links in it.
#include "platform/temp_dir.hpp"

#include <windows.h>
#include <winioctl.h>

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/files.hpp"

namespace {

namespace fs = std::filesystem;
using platform::TempDir;

TEST(TempDirWindows, CreateIsUnderTheUsersTempFolder) {
    wchar_t buffer[MAX_PATH + 1];
    const DWORD n = ::GetTempPathW(MAX_PATH + 1, buffer);
    ASSERT_GT(n, 0u);
    const TempDir dir = TempDir::create("temp_dir_test-");
    // The folder comes with a trailing backslash, which parent_path() drops.
    EXPECT_EQ(dir.path().parent_path(), fs::path(std::wstring(buffer, n)).parent_path());
    EXPECT_TRUE(dir.path().filename().native().starts_with(L"temp_dir_test-")) << dir.path();
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(TempDirWindows, NamesStayUniqueWhenManyThreadsCreateAtOnce) {
    const TempDir base = TempDir::create("temp_dir_test-");
    constexpr int kThreads = 8;
    constexpr int kEach = 50;
    std::vector<std::vector<fs::path>> made(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                TempDir dir = TempDir::create_in(base.path(), "race-");
                made[static_cast<std::size_t>(t)].push_back(dir.path());
                dir.keep();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    std::set<fs::path> all;
    for (const auto& paths : made) all.insert(paths.begin(), paths.end());
    EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kEach));
}

TEST(TempDirWindows, CreateInAMissingBaseThrowsTheWindowsError) {
    const TempDir base = TempDir::create("temp_dir_test-");
    try {
        TempDir::create_in(base.path() / "missing", "temp_dir_test-");
        FAIL() << "no exception";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::error_code(ERROR_PATH_NOT_FOUND, std::system_category())) << e.what();
    }
}

void make_read_only(const fs::path& path) {
    ASSERT_TRUE(::SetFileAttributesW(path.c_str(), ::GetFileAttributesW(path.c_str()) | FILE_ATTRIBUTE_READONLY))
        << path;
}

TEST(TempDirWindows, ReadOnlyFilesAndFoldersAreRemovedToo) {
    fs::path root;
    {
        const TempDir dir = TempDir::create("temp_dir_test-");
        root = dir.path();
        const fs::path nested = root / "a" / "read-only folder";
        fs::create_directories(nested);
        platform::write_file(nested / "locked.txt", "keep out");
        platform::write_file(root / "a" / "also locked.txt", "keep out");
        platform::write_file(root / fs::path(L"\u00FC \U0001F600.txt"), "x");
        make_read_only(nested / "locked.txt");
        make_read_only(root / "a" / "also locked.txt");
        make_read_only(nested);
        // Hidden and system do not keep a file from deletion, but make sure.
        ::SetFileAttributesW((root / "a").c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
        std::error_code plain;
        fs::remove_all(root / "a" / "also locked.txt", plain);
        ASSERT_TRUE(fs::exists(root / "a" / "also locked.txt")) << "read-only did not stop a plain removal";
    }
    EXPECT_FALSE(fs::exists(root));
}

TEST(TempDirWindows, TreesDeeperThanMaxPathAreRemoved) {
    fs::path root;
    {
        TempDir dir = TempDir::create("temp_dir_test-");
        root = dir.path();
        // Made through the "\\?\" form, as a tool without the path limit can.
        std::wstring deep = L"\\\\?\\" + root.native();
        for (int i = 0; i < 30; ++i) {
            deep += L"\\folder-with-a-long-name";
            ASSERT_TRUE(::CreateDirectoryW(deep.c_str(), nullptr)) << i << " " << ::GetLastError();
        }
        ASSERT_GT(deep.size(), 600u);
        const HANDLE file = ::CreateFileW((deep + L"\\f.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                          FILE_ATTRIBUTE_READONLY, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        ::CloseHandle(file);
        EXPECT_EQ(dir.remove(), std::error_code());
    }
    EXPECT_FALSE(fs::exists(root));
}

TEST(TempDirWindows, ALinkInsideIsRemovedWithoutTouchingItsTarget) {
    const TempDir outside = TempDir::create("temp_dir_test-");
    platform::write_file(outside.path() / "precious.txt", "stay");
    fs::path root;
    {
        const TempDir dir = TempDir::create("temp_dir_test-");
        root = dir.path();
        // Unprivileged creation needs developer mode on Windows 10 and later.
        constexpr DWORD kUnprivileged = 0x2;
        if (!::CreateSymbolicLinkW((root / "link").c_str(), outside.path().c_str(),
                                   SYMBOLIC_LINK_FLAG_DIRECTORY | kUnprivileged)) {
            GTEST_SKIP() << "cannot make a directory link here: error " << ::GetLastError();
        }
        const DWORD attributes = ::GetFileAttributesW((root / "link").c_str());
        // Wine 8 reports success and makes nothing.
        if (attributes == INVALID_FILE_ATTRIBUTES) GTEST_SKIP() << "CreateSymbolicLinkW made no link";
        ASSERT_NE(attributes & FILE_ATTRIBUTE_REPARSE_POINT, 0u) << attributes;
        ASSERT_NE(::GetFileAttributesW((root / "link" / "precious.txt").c_str()), INVALID_FILE_ATTRIBUTES)
            << ::GetLastError();
    }
    EXPECT_FALSE(fs::exists(root));
    EXPECT_TRUE(fs::exists(outside.path() / "precious.txt"));
}

// Makes `link` a junction (a mount point reparse point) to `target`, as
// mklink /J does; false where the file system takes none.
bool make_junction(const fs::path& link, const fs::path& target) {
    if (!::CreateDirectoryW(link.c_str(), nullptr)) return false;
    const HANDLE handle = ::CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    // REPARSE_DATA_BUFFER's mount point form: tag, data length, a reserved
    // word, then offsets and lengths of the substitute and print names,
    // both NUL-terminated, in one path buffer.
    const std::wstring substitute = L"\\??\\" + fs::absolute(target).native();
    const auto name_bytes = static_cast<WORD>(substitute.size() * sizeof(wchar_t));
    std::vector<WORD> words = {0, 0, 0, 0, 0, name_bytes, static_cast<WORD>(name_bytes + sizeof(wchar_t)), 0};
    words.insert(words.end(), substitute.begin(), substitute.end());
    words.push_back(0);
    words.push_back(0);
    const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
    std::memcpy(words.data(), &tag, sizeof tag);
    words[2] = static_cast<WORD>((words.size() - 4) * sizeof(WORD));
    DWORD returned = 0;
    const BOOL set = ::DeviceIoControl(handle, FSCTL_SET_REPARSE_POINT, words.data(),
                                       static_cast<DWORD>(words.size() * sizeof(WORD)), nullptr, 0, &returned, nullptr);
    ::CloseHandle(handle);
    return set != FALSE;
}

// A junction or mount point in the tree is a reparse point: its removal
// takes the entry away and never enters it, so what it leads to outside the
// tree stays whole.
TEST(TempDirWindows, AJunctionInsideIsRemovedWithoutTouchingItsTarget) {
    const TempDir outside = TempDir::create("temp_dir_test-");
    fs::create_directory(outside.path() / "inner");
    platform::write_file(outside.path() / "inner" / "precious.txt", "stay");
    fs::path root;
    {
        const TempDir dir = TempDir::create("temp_dir_test-");
        root = dir.path();
        const fs::path junction = root / "deep" / "junction";
        fs::create_directories(junction.parent_path());
        // Wine 8 takes no reparse point: FSCTL_SET_REPARSE_POINT fails there.
        if (!make_junction(junction, outside.path())) {
            GTEST_SKIP() << "cannot make a junction here: error " << ::GetLastError();
        }
        const DWORD attributes = ::GetFileAttributesW(junction.c_str());
        ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES) << ::GetLastError();
        ASSERT_NE(attributes & FILE_ATTRIBUTE_REPARSE_POINT, 0u) << attributes;
        ASSERT_TRUE(fs::exists(junction / "inner" / "precious.txt"));
    }
    EXPECT_FALSE(fs::exists(root));
    EXPECT_TRUE(fs::exists(outside.path() / "inner" / "precious.txt"));
}

TEST(TempDirWindows, RemoveReportsAFileHeldOpenWithoutSharing) {
    TempDir dir = TempDir::create("temp_dir_test-");
    const fs::path held = dir.path() / "held.txt";
    platform::write_file(held, "x");
    // Opened without FILE_SHARE_DELETE, as a running tool may hold it.
    const HANDLE file = ::CreateFileW(held.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    const fs::path root = dir.path();
    const std::error_code error = platform::remove_tree(root);
    EXPECT_TRUE(error) << "a file in use cannot be deleted";
    ::CloseHandle(file);
    EXPECT_EQ(dir.remove(), std::error_code());
    EXPECT_FALSE(fs::exists(root));
}

}  // namespace
