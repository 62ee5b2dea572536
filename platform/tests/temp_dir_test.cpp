/*
 * Checks how temporary directories are made, handed over and removed on Linux, including trees
 * that hold locked directories, mounts and files that cannot be unlinked. The simple tests follow
 * one owner from creation to its destructor, keep(), a move or an explicit remove(). The harder
 * ones first change the system through guard objects that drop capabilities, mount file systems or
 * set the immutable flag, and then compare the error and the list of mounts that the removal
 * returns. Guards are undone in reverse order of declaration, so whatever cleans up a tree has to
 * be declared before the mounts and flags inside it. The last test forks, because what it checks
 * happens only when a process exits.
 */
#include "platform/temp_dir.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/fs.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "own_mount_namespace_linux.hpp"
#include "read_to_end_posix.hpp"

namespace {

namespace fs = std::filesystem;
using platform::TempDir;

// Set by the build. A bind mount from the same file system has the same device number as the tree
// around it, so comparing device numbers cannot find it; the rows that need more than that run
// only where this is true.
constexpr bool kSeesSameDeviceMounts = PLATFORM_SEES_SAME_DEVICE_MOUNTS;

TEST(TempDir, CreateInMakesAFreshEmptyDirectoryUnderTheBase) {
    const TempDir base = TempDir::create("temp_dir_test-");
    const TempDir a = TempDir::create_in(base.path(), "probe-");
    // Same base and same prefix as the first, so only the generated part of the name can keep the
    // two apart.
    const TempDir b = TempDir::create_in(base.path(), "probe-");
    for (const TempDir* dir : {&a, &b}) {
        EXPECT_TRUE(dir->path().is_absolute());
        EXPECT_TRUE(fs::is_directory(dir->path()));
        EXPECT_TRUE(fs::is_empty(dir->path()));
        EXPECT_EQ(dir->path().parent_path(), base.path());
        // Searching backwards from position 0 can match only at the start, so a result of 0 means
        // the name begins with the prefix.
        EXPECT_EQ(dir->path().filename().string().rfind("probe-", 0), 0u) << dir->path();
    }
    EXPECT_NE(a.path(), b.path());
}

TEST(TempDir, CreateUsesTmpdirOrTmp) {
    const char* tmpdir = std::getenv("TMPDIR");
    // A TMPDIR that is set but empty counts as unset.
    const fs::path expected_base = (tmpdir != nullptr && *tmpdir != '\0') ? tmpdir : "/tmp";
    const TempDir dir = TempDir::create("temp_dir_test-");
    // Compares the directories themselves, not their spelling, so a TMPDIR with a trailing slash
    // or one that leads through a link passes too.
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
    // Unlinking needs write permission on the directory, not on the file, so this file must not
    // stop a removal. It is locked only after its text is written.
    fs::permissions(read_only, fs::perms::owner_read);
    return root / "a" / "b" / "data.txt";
}

TEST(TempDir, DestructionRemovesEverythingInside) {
    fs::path root;
    {
        const TempDir dir = TempDir::create("temp_dir_test-");
        root = dir.path();
        // Makes sure the tree was really there; without it the check after the block could pass on
        // a tree that was never filled.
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
    // After keep() no object owns the tree, so the test removes it by hand.
    fs::remove_all(root);
}

TEST(TempDir, MovedFromRemovesNothing) {
    fs::path path;
    const TempDir owner = [&path] {
        TempDir original = TempDir::create("temp_dir_test-");
        path = original.path();
        // The explicit move builds a second object and leaves `original` to be destroyed empty. A
        // plain `return original;` could be built straight into `owner`, and there would be no
        // moved-from object to test.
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
        // The target's first directory has to go at this point, since nothing else knows its path
        // afterwards. The source's directory must outlive the end of this block, where the emptied
        // source is destroyed.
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
        // Leaves both flags false; unavailable() still answers true then, because the process is
        // root and nothing was dropped.
        if (::syscall(SYS_capget, &header_, saved_) != 0) return;
        // Version 3 of the capability interface splits the sets into two 32-bit halves, so the
        // kernel reads and writes two elements.
        __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
        // Both capabilities have numbers below 32 and so lie in the first half: 1 and 2, which
        // clears the bits 0b110. Only the effective set loses them; they stay in the permitted
        // set, without which the destructor could not raise them again.
        for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) reduced[0].effective &= ~(1u << cap);
        dropped_ = ::syscall(SYS_capset, &header_, reduced) == 0;
        if (!dropped_) unavailable_ = true;
    }
    OwnerPermissionsApply(const OwnerPermissionsApply&) = delete;
    OwnerPermissionsApply& operator=(const OwnerPermissionsApply&) = delete;
    ~OwnerPermissionsApply() {
        if (dropped_) ::syscall(SYS_capset, &header_, saved_);
    }
    // A user other than root is bound by permissions anyway, so nothing needs dropping and the
    // tests run.
    bool unavailable() const { return unavailable_ || (::geteuid() == 0 && !dropped_); }

private:
    // Pid 0 means the calling thread, so the guard must be destroyed on the thread that made it.
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2]{};
    bool dropped_ = false;
    bool unavailable_ = false;
};

// Reads the mode of the entry itself without following a link. This needs search permission on the
// parent only, so it works on a directory at 000.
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
        // The lambdas below capture nothing and so convert to this plain function pointer; what
        // they need comes in as arguments.
        void (*make)(const fs::path& root, const fs::path& outside);
    };
    const Layout layouts[] = {
        {"mode 000 directory", [](const fs::path& root, const fs::path&) {
             fs::create_directories(root / "home/locked/inner");
             std::ofstream(root / "home/locked/inner/file") << "x";
             // Locked last, as nothing could be created under it afterwards.
             fs::permissions(root / "home/locked", fs::perms::none);
         }},
        {"000 inside 000", [](const fs::path& root, const fs::path&) {
             fs::create_directories(root / "a/b/c");
             // The inner directory goes first: once `a` is at 000, `a/b` can no longer be reached
             // to change its mode.
             fs::permissions(root / "a/b", fs::perms::none);
             fs::permissions(root / "a", fs::perms::none);
         }},
        {"read-only directory with files", [](const fs::path& root, const fs::path&) {
             fs::create_directories(root / "ro");
             std::ofstream(root / "ro/file") << "x";
             // Read and execute let the removal list and enter the directory, but unlinking the
             // file in it needs write permission as well.
             fs::permissions(root / "ro", fs::perms::owner_read | fs::perms::owner_exec);
         }},
        {"the root itself at 000", [](const fs::path& root, const fs::path&) {
             fs::create_directories(root / "sub");
             fs::permissions(root, fs::perms::none);
         }},
        {"link to a locked directory outside", [](const fs::path& root, const fs::path& locked) {
             // A removal that followed the link while giving directories their permissions back
             // would change the mode of the locked directory outside, which is compared after each
             // layout. The locked `x` is there to make the plain removal fail.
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
            // May remove part of the tree before it fails; the destructor then has to deal with
            // what is left.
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
    // The path is given up even though the removal failed, so the error returned by remove() is
    // the caller's one notice of what stayed behind.
    EXPECT_TRUE(dir.path().empty()) << "the destructor does not try again";
    // `base` is destroyed after `dir` and still holds the directory that could not be removed, so
    // it gets its write permission back here.
    fs::permissions(base.path(), fs::perms::owner_all);
}

TEST(TempDir, RemoveNowLeavesNothingForTheDestructor) {
    TempDir dir = TempDir::create("temp_dir_test-");
    const fs::path path = dir.path();
    fill(path);
    // An error code converts to true when it holds an error, so false means the removal succeeded.
    EXPECT_FALSE(dir.remove());
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(dir.remove()) << "a second call has nothing to do";
}

// A file that cannot be opened reads as empty text, so comparing with the expected content catches
// a deleted file as well as an emptied one.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

using platform_test::in_own_mount_namespace;

// A mount a test makes, undone when the test's scope ends, whatever its
// checks found.
class Mounted {
public:
    Mounted(const char* source, const fs::path& target, const char* type, unsigned long flags) : target_(target) {
        // The namespace check comes first and short-circuits: without a namespace of its own the
        // process never calls mount(), which would otherwise change what other processes see.
        if (in_own_mount_namespace() && ::mount(source, target.c_str(), type, flags, nullptr) == 0) {
            mounted_ = true;
        } else {
            error_ = errno;
        }
    }
    Mounted(const Mounted&) = delete;
    Mounted& operator=(const Mounted&) = delete;
    ~Mounted() {
        // A lazy unmount takes the mount out of the tree at once even if something still uses it,
        // so the cleanup that follows finds an ordinary directory.
        if (mounted_) ::umount2(target_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    // Where the system does not let this process mount at all (no root, an
    // unprivileged container).
    bool refused() const { return error_ == EPERM || error_ == EACCES; }
    std::string why() const { return std::strerror(error_); }

private:
    fs::path target_;
    bool mounted_ = false;
    int error_ = 0;
};

// Removes what a removal had to leave, once the test's mounts are gone
// (declared before them, so destroyed after them).
class RemovedAfterwards {
public:
    explicit RemovedAfterwards(fs::path path) : path_(std::move(path)) {}
    RemovedAfterwards(const RemovedAfterwards&) = delete;
    RemovedAfterwards& operator=(const RemovedAfterwards&) = delete;
    ~RemovedAfterwards() { platform::remove_tree(path_); }

private:
    fs::path path_;
};

// Has to be a macro, because GTEST_SKIP and ASSERT_TRUE return from the function they stand in; in
// a helper they would end the helper and the test would go on without its mount. The do-while
// makes it one statement.
#define MOUNT_OR_SKIP(guard)                                                                          \
    do {                                                                                              \
        if ((guard).refused()) GTEST_SKIP() << "this process may not mount: " << (guard).why();       \
        ASSERT_TRUE((guard).mounted()) << (guard).why();                                              \
    } while (0)

// A tool that mounts a directory from outside into its home (as root, in the
// suite's mount namespace) must not have that directory emptied by the
// removal of the sandbox.
TEST(TempDir, RemovalLeavesWhatIsMountedInTheTreeAndNamesIt) {
    struct Row {
        const char* label;
        // Mounted at this path under the root ("" for the root itself).
        const char* at;
        // The outside directory on a file system of its own (a tmpfs), else
        // on the sandbox's: a bind mount with the same device.
        bool other_file_system;
        // A file bind-mounted on a file, else a directory on a directory.
        bool file;
    };
    std::vector<Row> rows = {
        {"a directory of another file system", "home/m", true, false},
        {"another file system on the root itself", "", true, false},
        {"another file system under a directory locked at 000", "locked/m", true, false},
        {"a file of another file system on a file", "home/f", true, true},
    };
    if (kSeesSameDeviceMounts) {
        rows.push_back({"a directory of the same file system", "home/m", false, false});
        rows.push_back({"the same file system on the root itself", "", false, false});
        rows.push_back({"the same file system under a directory locked at 000", "locked/m", false, false});
        rows.push_back({"a file of the same file system on a file", "home/f", false, true});
    }
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        const TempDir outside = TempDir::create("temp_dir_test-outside-");
        TempDir dir = TempDir::create("temp_dir_test-");
        const fs::path root = dir.path();
        const RemovedAfterwards remains(root);
        // Optional because only some rows need it, yet it must live to the end of the iteration.
        // Declared before `bind`, it is unmounted after it.
        std::optional<Mounted> own_file_system;
        if (row.other_file_system) {
            // Mounted before `data` is created, so that the files below land on the tmpfs and not
            // underneath it.
            own_file_system.emplace("tmpfs", outside.path(), "tmpfs", 0);
            MOUNT_OR_SKIP(*own_file_system);
        }
        // Outside: a file, and a directory whose mode a removal that
        // crossed would change while it gives its own directories back rwx.
        const fs::path data = outside.path() / "data";
        fs::create_directories(data / "read-only");
        std::ofstream(data / "file") << "keep me";
        fs::permissions(data / "read-only", fs::perms::owner_read | fs::perms::owner_exec);
        // Inside: what the removal still removes.
        fs::create_directories(root / "home" / "other");
        std::ofstream(root / "home" / "other" / "file") << "x";
        const fs::path target = root / row.at;
        // A mount needs an existing target of the same kind: a directory for a directory, and for
        // a file the parent here and the empty place made on the next line.
        fs::create_directories(row.file ? target.parent_path() : target);
        if (row.file) std::ofstream(target) << "covered";
        const fs::path source = row.file ? data / "file" : data;
        // With MS_BIND the file system type is ignored, hence the null pointer.
        const Mounted bind(source.c_str(), target, nullptr, MS_BIND);
        MOUNT_OR_SKIP(bind);
        if (std::string_view(row.at).rfind("locked", 0) == 0) fs::permissions(root / "locked", fs::perms::none);

        const platform::TreeRemoval removal = dir.remove_leaving_mounts();

        EXPECT_EQ(removal.error, std::errc::device_or_resource_busy) << removal.error.message();
        // For the row on the root itself, `root / ""` has a trailing slash and does not compare
        // equal to `root`, so the expected path is taken from `root` directly.
        EXPECT_EQ(removal.mounts, std::vector<fs::path>{*row.at == '\0' ? root : target});
        EXPECT_EQ(read_text(data / "file"), "keep me");
        // A removal that entered the mount would have turned r-x into rwx here on its way to
        // deleting the contents.
        EXPECT_EQ(mode_of(data / "read-only"), fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_TRUE(fs::exists(root)) << "the root holds the mount";
        // With a mount over the root, this path would lead into the mounted directory, where
        // `home/other` never existed, and the check would prove nothing.
        if (*row.at != '\0') {
            EXPECT_FALSE(fs::exists(root / "home" / "other")) << "what is not mounted is still removed";
        }
    }
}

// A base directory reached through a link that leads onto another file
// system ($TMPDIR=/tmp/link, /tmp/link -> /mnt/scratch) holds no mount point
// for the tree made in it.
TEST(TempDir, ATreeUnderALinkToAnotherFileSystemIsRemovedWhole) {
    const TempDir base = TempDir::create("temp_dir_test-base-");
    fs::create_directory(base.path() / "real");
    // Declared after `base` and so unmounted before the destructor of `base` removes the tree
    // around it.
    const Mounted other("tmpfs", base.path() / "real", "tmpfs", 0);
    MOUNT_OR_SKIP(other);
    fs::create_directory_symlink(base.path() / "real", base.path() / "link");
    // The link itself lies on the device of `base`, while the new directory lies on the tmpfs.
    // Taking the link's device for that of the parent would make the tree's root look like a mount
    // point.
    TempDir dir = TempDir::create_in(base.path() / "link", "temp_dir_test-");
    fill(dir.path());

    const platform::TreeRemoval removal = dir.remove_leaving_mounts();

    EXPECT_FALSE(removal.error) << removal.error.message();
    EXPECT_EQ(removal.mounts, std::vector<fs::path>{});
    // Looked up through the real directory, so the answer does not depend on the link.
    EXPECT_TRUE(fs::is_empty(base.path() / "real"));
}

// Sets the immutable flag on a file for the test's scope: unlink then fails
// with EPERM, root or not.
class Immutable {
public:
    explicit Immutable(const fs::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        int flags = 0;
        // The flags are read first and only one bit is added, because the set call replaces the
        // whole word and would clear the file's other flags.
        if (fd_ < 0 || ::ioctl(fd_, FS_IOC_GETFLAGS, &flags) != 0) return;
        flags |= FS_IMMUTABLE_FL;
        set_ = ::ioctl(fd_, FS_IOC_SETFLAGS, &flags) == 0;
        if (!set_) error_ = errno;
    }
    Immutable(const Immutable&) = delete;
    Immutable& operator=(const Immutable&) = delete;
    ~Immutable() {
        int flags = 0;
        // Works through the descriptor held since construction, and only if the flag was set here.
        // Until it is cleared, no cleanup can unlink the file.
        if (set_ && ::ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0) {
            flags &= ~FS_IMMUTABLE_FL;
            ::ioctl(fd_, FS_IOC_SETFLAGS, &flags);
        }
        if (fd_ >= 0) ::close(fd_);
    }
    bool set() const { return set_; }
    std::string why() const { return std::strerror(error_); }

private:
    int fd_;
    bool set_ = false;
    int error_ = 0;
};

// Returns the names unsorted, just as readdir() gives them, since the caller needs that order. A
// directory that cannot be opened gives an empty list, which the caller's size check catches.
std::vector<std::string> names_in_order(const fs::path& dir) {
    std::vector<std::string> names;
    DIR* stream = ::opendir(dir.c_str());
    if (stream == nullptr) return names;
    while (const dirent* entry = ::readdir(stream)) {
        const std::string_view name(entry->d_name);
        if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(stream);
    return names;
}

TEST(TempDir, RemovalReportsTheFirstErrorItMet) {
    const TempDir dir = TempDir::create("temp_dir_test-");
    const fs::path root = dir.path();
    const RemovedAfterwards remains(root);
    const fs::path both = root / "both";
    fs::create_directories(both / "mount");
    std::ofstream(both / "frozen") << "x";
    // Declared after `remains`, so the flag is cleared before that guard removes the tree.
    const Immutable frozen(both / "frozen");
    if (!frozen.set()) GTEST_SKIP() << "the immutable flag cannot be set here: " << frozen.why();
    // Another device: a mount either build sees.
    const Mounted mount("tmpfs", both / "mount", "tmpfs", 0);
    MOUNT_OR_SKIP(mount);
    // The removal reads the directory in the same order.
    const std::vector<std::string> order = names_in_order(both);
    ASSERT_EQ(order.size(), 2u);
    // Both entries fail, each with an error of its own, and the order of the directory differs
    // between file systems. If it reads `frozen`, `mount`, the unlink fails first and EPERM is
    // expected; the other way round it is EBUSY.
    const std::errc first = order[0] == "mount" ? std::errc::device_or_resource_busy : std::errc::operation_not_permitted;
    SCOPED_TRACE("entries in the order read: " + order[0] + ", " + order[1]);

    const platform::TreeRemoval removal = platform::remove_tree_leaving_mounts(root);

    EXPECT_EQ(removal.error, first) << removal.error.message();
    // The mount is listed whichever error came first, so a caller can name it even when the
    // reported error is about the frozen file.
    EXPECT_EQ(removal.mounts, std::vector<fs::path>{both / "mount"});
    EXPECT_TRUE(fs::exists(both / "frozen"));
}

// A process that ends normally names each directory that it removed and that
// is back, and removes it once more; a directory whose removal failed was
// never gone, so it is never named.
TEST(TempDir, AtExitADirectoryBackAfterItsRemovalIsNamedAndRemovedAgain) {
    const TempDir base = TempDir::create("temp_dir_test-base-");
    const fs::path locked = base.path() / "locked";
    fs::create_directory(locked);
    int report[2];
    int errors[2];
    ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(errors, O_CLOEXEC), 0);
    // The check at exit needs a process that ends, so a child does the work and reports through
    // two pipes: one for its own results, the other for what it prints to stderr.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::dup2(errors[1], STDERR_FILENO);
        std::string text;
        // An exception must not leave this block: it would unwind the child into the test runner
        // it copied from the parent.
        try {
            // Lives only inside the try block. Under root the privilege is back when std::exit()
            // runs, so `stuck` could be removed by then, and its survival shows that no second
            // attempt was made.
            const OwnerPermissionsApply permissions;
            if (permissions.unavailable()) {
                text = "skip\n";
            } else {
                TempDir back = TempDir::create_in(base.path(), "back-");
                TempDir stuck = TempDir::create_in(locked, "stuck-");
                const fs::path back_path = back.path();
                const fs::path stuck_path = stuck.path();
                const bool back_removed = !back.remove();
                // Plays the part of a process still writing after the removal: the same path comes
                // back with something in it.
                fs::create_directories(back_path / "again");
                std::ofstream(back_path / "again" / "file") << "written after the removal";
                // Its entry lives in `locked`, which no longer lets it go.
                fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
                const bool stuck_removed = !stuck.remove();
                // Four lines in a fixed order, both paths and then both outcomes; the parent reads
                // them back in the same order.
                text = back_path.string() + "\n" + stuck_path.string() + "\n" + (back_removed ? "removed" : "kept") +
                       "\n" + (stuck_removed ? "removed" : "kept") + "\n";
            }
        } catch (const std::exception& e) {
            text = std::string("failed: ") + e.what() + "\n";
        }
        const bool written = ::write(report[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
        // Ends normally: what it removed is looked at once more.
        std::exit(written ? 0 : 3);
    }
    ::close(report[1]);
    ::close(errors[1]);
    // Reads up to end of file, which can come only because the parent has closed its own copies of
    // the writing ends just above.
    const std::string reported = platform_test::read_to_end(report[0]);
    const std::string stderr_text = platform_test::read_to_end(errors[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Only after the child has ended, so that the directory stays locked during the child's work,
    // and before the checks that may return early, so that `base` can still be removed.
    fs::permissions(locked, fs::perms::owner_all);
    if (reported == "skip\n") GTEST_SKIP() << "running as root without the right to drop privileges";
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << reported << stderr_text;
    std::istringstream lines(reported);
    std::string back, stuck, back_removed, stuck_removed;
    std::getline(lines, back);
    std::getline(lines, stuck);
    std::getline(lines, back_removed);
    std::getline(lines, stuck_removed);
    // These two outcomes are what the checks below rest on: one directory really gone before it
    // came back, the other never gone.
    ASSERT_EQ(back_removed, "removed") << reported;
    ASSERT_EQ(stuck_removed, "kept") << reported;

    // The whole of stderr is compared, so a line that named `stuck` would fail the test too.
    EXPECT_EQ(stderr_text, "the temporary directory " + back +
                               " reappeared after its removal: a process left running still writes there\n");
    EXPECT_FALSE(fs::exists(back)) << "removed once more at exit";
    EXPECT_TRUE(fs::exists(stuck)) << "its removal failed and was not tried again";
}

}  // namespace
