#include "platform/temp_dir.hpp"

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
    const TempDir base = TempDir::create();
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
    const TempDir dir = TempDir::create();
    EXPECT_TRUE(fs::equivalent(dir.path().parent_path(), expected_base)) << dir.path();
    EXPECT_EQ(dir.path().filename().string().rfind("golden_live-", 0), 0u) << dir.path();
}

TEST(TempDir, CreateInAMissingBaseThrowsTheOsError) {
    const TempDir base = TempDir::create();
    try {
        TempDir::create_in(base.path() / "missing");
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
        const TempDir dir = TempDir::create();
        root = dir.path();
        ASSERT_TRUE(fs::exists(fill(root)));
    }
    EXPECT_FALSE(fs::exists(root));
}

TEST(TempDir, KeepLeavesItOnDisk) {
    fs::path root;
    {
        TempDir dir = TempDir::create();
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
        TempDir original = TempDir::create();
        path = original.path();
        return TempDir(std::move(original));
    }();  // the moved-from original is destroyed here
    EXPECT_EQ(owner.path(), path);
    EXPECT_TRUE(fs::is_directory(path));
}

TEST(TempDir, MoveAssignmentRemovesWhatTheTargetOwned) {
    TempDir target = TempDir::create();
    const fs::path dropped = target.path();
    fs::path taken;
    {
        TempDir source = TempDir::create();
        taken = source.path();
        target = std::move(source);
    }
    EXPECT_FALSE(fs::exists(dropped));
    EXPECT_EQ(target.path(), taken);
    EXPECT_TRUE(fs::is_directory(taken));
}

}  // namespace
