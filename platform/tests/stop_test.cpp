#include "platform/stop.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <ostream>
#include <string>

#include "stop_hold_posix.hpp"

// Only dispositions are looked at here: a stop signal raised in this process
// would stay noted for every later test in it.

namespace {

std::atomic<int> g_caught{0};

void count_signal(int) { g_caught.fetch_add(1); }

using Handler = void (*)(int);

Handler disposition_of(int signal_number) {
    struct sigaction now {};
    ::sigaction(signal_number, nullptr, &now);
    return now.sa_handler;
}

void set_disposition(int signal_number, Handler handler) {
    struct sigaction action {};
    action.sa_handler = handler;
    ::sigemptyset(&action.sa_mask);
    ASSERT_EQ(::sigaction(signal_number, &action, nullptr), 0);
}

struct Before {
    const char* label;
    Handler handler;
};

void PrintTo(const Before& before, std::ostream* os) { *os << before.label; }

class GivesBack : public testing::TestWithParam<Before> {};

// The suite ignores SIGUSR1 and SIGUSR2 only while the handler stands; after
// it the process (or a test that made its own handler) gets them as before,
// and so do the stop signals.
TEST_P(GivesBack, EverySignalItTookAsItWas) {
    const Before before = GetParam();
    const int stop_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    const int ignored[] = {SIGUSR1, SIGUSR2};
    for (const int s : stop_signals) set_disposition(s, before.handler);
    for (const int s : ignored) set_disposition(s, before.handler);
    {
        const platform::StopSignalHandler handler;
        for (const int s : ignored) EXPECT_EQ(disposition_of(s), SIG_IGN) << platform::signal_name(s);
        for (const int s : stop_signals) {
            const Handler now = disposition_of(s);
            EXPECT_TRUE(now != SIG_IGN && now != SIG_DFL && now != before.handler) << platform::signal_name(s);
        }
    }
    for (const int s : stop_signals) EXPECT_EQ(disposition_of(s), before.handler) << platform::signal_name(s);
    for (const int s : ignored) EXPECT_EQ(disposition_of(s), before.handler) << platform::signal_name(s);
    if (before.handler == count_signal) {
        // Given back, the caller's handler runs again.
        g_caught = 0;
        ASSERT_EQ(::raise(SIGUSR1), 0);
        ASSERT_EQ(::raise(SIGUSR2), 0);
        EXPECT_EQ(g_caught.load(), 2);
    }
    for (const int s : stop_signals) set_disposition(s, SIG_DFL);
    for (const int s : ignored) set_disposition(s, SIG_DFL);
}

INSTANTIATE_TEST_SUITE_P(StopSignalHandler, GivesBack,
                         testing::Values(Before{"default", SIG_DFL}, Before{"ignored", SIG_IGN},
                                         Before{"callers_handler", count_signal}),
                         [](const testing::TestParamInfo<Before>& param) { return std::string(param.param.label); });

// While the sweep holds the stop signals, the caller's handler still takes
// the first at once; the second, which would end the process, comes only
// when the hold ends, and then ends it. Forked: the signals are real.
TEST(StopSignalHold, HandsTheFirstStopOnAndKeepsTheSecondUntilItEnds) {
    std::array<int, 2> report{};
    ASSERT_EQ(::pipe(report.data()), 0);
    const pid_t forked = ::fork();
    ASSERT_GE(forked, 0);
    if (forked == 0) {
        ::close(report[0]);
        const platform::StopSignalHandler handler;
        std::string text;
        {
            const platform::detail::StopSignalHold hold;
            ::raise(SIGINT);
            text += "first " + platform::signal_name(platform::stop_signal()) + "; ";
            ::raise(SIGTERM);
            text += "held; ";
            if (::write(report[1], text.data(), text.size()) != static_cast<ssize_t>(text.size())) ::_exit(3);
        }
        ::_exit(0);
    }
    ::close(report[1]);
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    ::close(report[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(forked, &status, 0), forked);
    EXPECT_EQ(text, "first SIGINT; held; ");
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status;
}

}  // namespace
