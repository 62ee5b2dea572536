/*
 * Checks how OS errors and signals are turned into text, using errno values and POSIX signal
 * numbers. Error codes go through describe_os_error, which adds the number to the message, and a
 * really failing open() shows that last_os_error and throw_os_error carry the same code through to
 * the exception. Signal names are checked directly and through the message of Interrupted. The
 * last test relies on no stop signal having reached the process.
 */
#include "platform/errors.hpp"

#include <fcntl.h>
#include <signal.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <ios>
#include <string>
#include <system_error>

#include "platform/stop.hpp"

namespace {

TEST(DescribeOsError, NamesTheErrorAndItsNumber) {
    const auto os = [](int value) { return std::error_code(value, std::system_category()); };
    EXPECT_EQ(platform::describe_os_error(os(ENOENT)), "No such file or directory (os error 2)");
    EXPECT_EQ(platform::describe_os_error(os(EACCES)), "Permission denied (os error 13)");
    EXPECT_EQ(platform::describe_os_error(os(100000)), "Unknown error 100000 (os error 100000)");
    // errc values read the same as the OS's own.
    EXPECT_EQ(platform::describe_os_error(std::make_error_code(std::errc::no_such_file_or_directory)),
              "No such file or directory (os error 2)");
    // A code from another category is labelled with that category's name instead of "os". The
    // message comes from the library, as its wording varies.
    EXPECT_EQ(platform::describe_os_error(std::make_error_code(std::io_errc::stream)),
              std::make_error_code(std::io_errc::stream).message() + " (iostream error 1)");
}

TEST(LastOsError, IsTheFailedCallsErrorAndThrowsAsSystemError) {
    ASSERT_LT(::open("/nonexistent-dir/file", O_RDONLY), 0);
    // Read before anything else runs, since a later call could overwrite errno.
    const std::error_code error = platform::last_os_error();
    EXPECT_EQ(error, std::error_code(ENOENT, std::system_category()));
    try {
        platform::throw_os_error(error, "cannot open it");
        ADD_FAILURE() << "no exception";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), error);
        // rfind with position 0 matches only at the start, so this is a prefix test; system_error
        // appends its own message after the given text.
        EXPECT_EQ(std::string(e.what()).rfind("cannot open it", 0), 0u) << e.what();
    }
}

// The same names whether the C library gives them or the table does.
TEST(SignalName, NamesEverySignalASuiteReports) {
    const std::pair<int, const char*> names[] = {
        {SIGHUP, "SIGHUP"},   {SIGINT, "SIGINT"},   {SIGQUIT, "SIGQUIT"}, {SIGABRT, "SIGABRT"},
        {SIGKILL, "SIGKILL"}, {SIGSEGV, "SIGSEGV"}, {SIGPIPE, "SIGPIPE"}, {SIGTERM, "SIGTERM"},
        {SIGUSR1, "SIGUSR1"}, {SIGUSR2, "SIGUSR2"}, {SIGSTOP, "SIGSTOP"}, {SIGTSTP, "SIGTSTP"},
        {SIGTTIN, "SIGTTIN"}, {SIGTTOU, "SIGTTOU"}, {SIGBUS, "SIGBUS"},   {SIGFPE, "SIGFPE"},
        {SIGCHLD, "SIGCHLD"}, {SIGCONT, "SIGCONT"}, {SIGALRM, "SIGALRM"}, {SIGSYS, "SIGSYS"},
    };
    for (const auto& [number, name] : names) EXPECT_EQ(platform::signal_name(number), name);
    EXPECT_EQ(platform::signal_name(0), "signal 0");
    // Numbers that name no signal, here 0, 77 and -1, fall back to "signal N".
    EXPECT_EQ(platform::signal_name(77), "signal 77");
    EXPECT_EQ(platform::signal_name(-1), "signal -1");
}

TEST(Interrupted, NamesTheSignal) {
    EXPECT_STREQ(platform::Interrupted(SIGHUP).what(), "stopped by SIGHUP");
    EXPECT_EQ(platform::stop_signal(), 0);
    EXPECT_NO_THROW(platform::throw_if_interrupted());
}

}  // namespace
