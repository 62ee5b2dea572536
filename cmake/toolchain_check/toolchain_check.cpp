// Proves a cross toolchain before the project's own code runs on it: the C++
// runtime (threads, exceptions across them, iostreams), the staged
// nlohmann/json, GoogleTest, and the emulator passing arguments, the
// environment and the exit status through.

#include <gtest/gtest.h>

#include <cstdlib>
#include <exception>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

TEST(Toolchain, BuildsForTheTargetOs) {
#ifdef _WIN32
    SUCCEED();
#else
    GTEST_SKIP() << "a native build: nothing to prove";
#endif
}

TEST(Toolchain, ExceptionCrossesAThread) {
    std::exception_ptr caught;
    std::thread worker([&] {
        try {
            throw std::runtime_error("from the worker");
        } catch (...) {
            caught = std::current_exception();
        }
    });
    worker.join();
    ASSERT_TRUE(caught);
    EXPECT_THROW(std::rethrow_exception(caught), std::runtime_error);
}

TEST(Toolchain, JsonRoundTrip) {
    const auto value = nlohmann::json::parse(R"({"path":"C:\\Users\\x","n":-1073741819})");
    EXPECT_EQ(value.at("path").get<std::string>(), "C:\\Users\\x");
    EXPECT_EQ(value.at("n").get<long long>(), -1073741819LL);
    std::ostringstream text;
    text << value;
    EXPECT_EQ(nlohmann::json::parse(text.str()), value);
}

// Passes unless TOOLCHAIN_CHECK_FAIL=1 reaches the program, so the test run
// with that variable proves both that the environment arrives and that a
// failure comes back out as a failing exit status.
TEST(Toolchain, FailsWhenAsked) {
    const char* fail = std::getenv("TOOLCHAIN_CHECK_FAIL");
    EXPECT_FALSE(fail != nullptr && std::string(fail) == "1") << "asked to fail";
}
