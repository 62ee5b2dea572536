#include "platform/temp_dir.hpp"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>
#include <utility>

namespace {

namespace fs = std::filesystem;
using platform::TempDir;

TEST(TempDir, CreateInMakesAFreshEmptyDirectoryUnderTheBase) {
    const TempDir base = TempDir::create("temp_dir_test-");
    const TempDir a = TempDir::create_in(base.path(), "probe-");
    const TempDir b = TempDir::create_in(base.path(), "probe-");
    for (const TempDir* dir : {&a, &b}) {
        EXPECT_TRUE(dir->path().is_absolute());
        EXPECT_TRUE(fs::is_directory(dir->path()));
        EXPECT_TRUE(fs::is_empty(dir->path()));
        EXPECT_EQ(dir->path().parent_path(), base.path());
        EXPECT_EQ(dir->path().filename().string().rfind("probe-", 0), 0u) << dir->path();
    }
    EXPECT_NE(a.path(), b.path());
}

TEST(TempDir, CreateUsesTmpdirOrTmp) {
    const char* tmpdir = std::getenv("TMPDIR");
    const fs::path expected_base = (tmpdir != nullptr && *tmpdir != '\0') ? tmpdir : "/tmp";
    const TempDir dir = TempDir::create("temp_dir_test-");
    EXPECT_TRUE(fs::equivalent(dir.path().parent_path(), expected_base)) << dir.path();
    EXPECT_EQ(dir.path().filename().string().rfind("temp_dir_test-", 0), 0u) << dir.path();
}

TEST(TempDir, CreateInAMissingBaseThrowsTheOsError) {
    const TempDir base = TempDir::create("temp_dir_test-");
    try {
        TempDir::create_in(base.path() / "missing", "temp_dir_test-");
        FAIL() << "no exception";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().value(), ENOENT) << e.what();
    }
}

// A tree the destructor must remove whole.
fs::path fill(const fs::path& root) {
    fs::create_directories(root / "a" / "b");
    std::ofstream(root / "a" / "b" / "data.txt") << "data";
    const fs::path read_only = root / "a" / "read-only.txt";
    std::ofstream(read_only) << "keep out";
    fs::permissions(read_only, fs::perms::owner_read);
    return root / "a" / "b" / "data.txt";
}

TEST(TempDir, DestructionRemovesEverythingInside) {
    fs::path root;
    {
        const TempDir dir = TempDir::create("temp_dir_test-");
        root = dir.path();
        ASSERT_TRUE(fs::exists(fill(root)));
    }
    EXPECT_FALSE(fs::exists(root));
}

TEST(TempDir, KeepLeavesItOnDisk) {
    fs::path root;
    {
        TempDir dir = TempDir::create("temp_dir_test-");
        root = dir.path();
        fill(root);
        dir.keep();
    }
    EXPECT_TRUE(fs::exists(root / "a" / "b" / "data.txt"));
    fs::remove_all(root);
}

TEST(TempDir, MovedFromRemovesNothing) {
    fs::path path;
    const TempDir owner = [&path] {
        TempDir original = TempDir::create("temp_dir_test-");
        path = original.path();
        return TempDir(std::move(original));
    }();  // the moved-from original is destroyed here
    EXPECT_EQ(owner.path(), path);
    EXPECT_TRUE(fs::is_directory(path));
}

TEST(TempDir, MoveAssignmentRemovesWhatTheTargetOwned) {
    TempDir target = TempDir::create("temp_dir_test-");
    const fs::path dropped = target.path();
    fs::path taken;
    {
        TempDir source = TempDir::create("temp_dir_test-");
        taken = source.path();
        target = std::move(source);
    }
    EXPECT_FALSE(fs::exists(dropped));
    EXPECT_EQ(target.path(), taken);
    EXPECT_TRUE(fs::is_directory(taken));
}

// Root passes every permission check, so the tests of directories that
// their owner cannot enter drop that privilege from this thread for their
// scope, and are skipped where it cannot be dropped.
class OwnerPermissionsApply {
public:
    OwnerPermissionsApply() {
        if (::geteuid() != 0) return;
        if (::syscall(SYS_capget, &header_, saved_) != 0) return;
        __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
        for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) reduced[0].effective &= ~(1u << cap);
        dropped_ = ::syscall(SYS_capset, &header_, reduced) == 0;
        if (!dropped_) unavailable_ = true;
    }
    OwnerPermissionsApply(const OwnerPermissionsApply&) = delete;
    OwnerPermissionsApply& operator=(const OwnerPermissionsApply&) = delete;
    ~OwnerPermissionsApply() {
        if (dropped_) ::syscall(SYS_capset, &header_, saved_);
    }
    bool unavailable() const { return unavailable_ || (::geteuid() == 0 && !dropped_); }

private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2]{};
    bool dropped_ = false;
    bool unavailable_ = false;
};

fs::perms mode_of(const fs::path& path) { return fs::symlink_status(path).permissions(); }

TEST(TempDir, DirectoriesTheOwnerCannotEnterAreStillRemoved) {
    const OwnerPermissionsApply permissions;
    if (permissions.unavailable()) GTEST_SKIP() << "running as root without the right to drop privileges";
    // Outside the tree, reached through a link inside it: never changed.
    const TempDir outside = TempDir::create("temp_dir_test-outside-");
    const fs::path locked_outside = outside.path() / "locked";
    fs::create_directory(locked_outside);
    fs::permissions(locked_outside, fs::perms::none);

    struct Layout {
        const char* label;
        void (*make)(const fs::path& root, const fs::path& outside);
    };
    const Layout layouts[] = {
        {"mode 000 directory", [](const fs::path& root, const fs::path&) {
             fs::create_directories(root / "home/locked/inner");
             std::ofstream(root / "home/locked/inner/file") << "x";
             fs::permissions(root / "home/locked", fs::perms::none);
         }},
        {"000 inside 000", [](const fs::path& root, const fs::path&) {
             fs::create_directories(root / "a/b/c");
             fs::permissions(root / "a/b", fs::perms::none);
             fs::permissions(root / "a", fs::perms::none);
         }},
        {"read-only directory with files", [](const fs::path& root, const fs::path&) {
             fs::create_directories(root / "ro");
             std::ofstream(root / "ro/file") << "x";
             fs::permissions(root / "ro", fs::perms::owner_read | fs::perms::owner_exec);
         }},
        {"the root itself at 000", [](const fs::path& root, const fs::path&) {
             fs::create_directories(root / "sub");
             fs::permissions(root, fs::perms::none);
         }},
        {"link to a locked directory outside", [](const fs::path& root, const fs::path& locked) {
             fs::create_directory_symlink(locked, root / "link");
             fs::create_directories(root / "x");
             fs::permissions(root / "x", fs::perms::none);
         }},
    };
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.label);
        fs::path root;
        {
            TempDir dir = TempDir::create("temp_dir_test-");
            root = dir.path();
            layout.make(root, locked_outside);
            std::error_code plain;
            fs::remove_all(root, plain);
            EXPECT_TRUE(plain) << "the fixture must defeat a plain recursive removal";
        }
        std::error_code ec;
        EXPECT_FALSE(fs::exists(fs::symlink_status(root, ec))) << root;
        EXPECT_EQ(mode_of(locked_outside), fs::perms::none);
    }
    fs::permissions(locked_outside, fs::perms::owner_all);
}

TEST(TempDir, RemoveReportsWhatCouldNotBeRemoved) {
    const OwnerPermissionsApply permissions;
    if (permissions.unavailable()) GTEST_SKIP() << "running as root without the right to drop privileges";
    const TempDir base = TempDir::create("temp_dir_test-base-");
    TempDir dir = TempDir::create_in(base.path(), "temp_dir_test-");
    const fs::path path = dir.path();
    // The entry lives in the base, which no longer lets it go.
    fs::permissions(base.path(), fs::perms::owner_read | fs::perms::owner_exec);
    const std::error_code error = dir.remove();
    EXPECT_EQ(error, std::errc::permission_denied) << error.message();
    EXPECT_TRUE(fs::is_directory(path));
    EXPECT_TRUE(dir.path().empty()) << "the destructor does not try again";
    fs::permissions(base.path(), fs::perms::owner_all);
}

TEST(TempDir, RemoveNowLeavesNothingForTheDestructor) {
    TempDir dir = TempDir::create("temp_dir_test-");
    const fs::path path = dir.path();
    fill(path);
    EXPECT_FALSE(dir.remove());
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(dir.remove()) << "a second call has nothing to do";
}

}  // namespace
