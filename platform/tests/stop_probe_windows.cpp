// Started by the stop test in a console of its own: runs a tool that ignores
// Ctrl-C, sends Ctrl-C to its console, and reports how the run ended. Exits
// as the suite does when stopped: 128 + stop_signal().
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/child_process.hpp"
#include "platform/stop.hpp"

int main(int argc, char** argv) {
    if (argc != 2) return 64;
    // "\n" as written, not "\r\n".
    ::_setmode(::_fileno(stdout), _O_BINARY);
    const platform::StopSignalHandler handler;
    std::string report;
    const auto started = std::chrono::steady_clock::now();
    std::thread runner([&] {
        platform::Command command;
        command.program = argv[1];
        command.args = {"sleep", "60000", "ignoring-ctrl-c"};
        try {
            const platform::Output out = platform::run(command);
            report = "ran to the end: " + std::to_string(out.end.exit_code());
        } catch (const platform::Interrupted& e) {
            report = std::string("interrupted: ") + e.what();
        } catch (const std::exception& e) {
            report = std::string("failed: ") + e.what();
        }
    });
    // Long enough for the tool to be running in its job.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    if (!::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) {
        std::printf("cannot send Ctrl-C: %lu\n", ::GetLastError());
        std::fflush(stdout);
        std::_Exit(65);
    }
    runner.join();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
    // A run started after the stop must not start at all.
    std::string after;
    try {
        platform::Command command;
        command.program = argv[1];
        command.args = {"sleep", "60000"};
        platform::run(command);
        after = "started";
    } catch (const platform::Interrupted& e) {
        after = std::string("refused: ") + e.what();
    }
    std::printf("%s\n%s\n%lld\n", report.c_str(), after.c_str(), static_cast<long long>(seconds.count()));
    return 128 + platform::stop_signal();
}
