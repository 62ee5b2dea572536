// A stand-in yarv that needs no shell: it runs the real yarv with its own
// arguments and changes the result as the plan beside it says (see
// write_compiled_fault_tool).

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <platform/child_process.hpp>

#include "host_os.hpp"

namespace {

std::string unhex(const std::string& word) {
    std::string out;
    for (std::size_t i = 1; i + 1 < word.size(); i += 2) {
        out += static_cast<char>(std::stoi(word.substr(i, 2), nullptr, 16));
    }
    return out;
}

struct Plan {
    std::string real;
    std::vector<std::pair<std::string, std::string>> changes;  // key, value
};

Plan read_plan(const std::filesystem::path& file, const std::string& subcommand) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read the plan " + file.string());
    Plan plan;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string pattern, key, value;
        words >> pattern >> key >> value;
        pattern = unhex(pattern);
        key = unhex(key);
        if (key == "real") plan.real = unhex(value);
        else if (pattern == "*" || pattern == subcommand) plan.changes.emplace_back(key, unhex(value));
    }
    return plan;
}

void write_all(std::FILE* stream, const std::string& bytes) {
    std::fwrite(bytes.data(), 1, bytes.size(), stream);
    std::fflush(stream);
}

constexpr const char* kSleeperFlag = "--fault-tool-sleeper";

// Long enough to outlive any run; the runner must end it well before.
constexpr auto kSleeperLife = std::chrono::seconds(300);

// The sleeper holds none of the tool's pipes, so the run ends with the tool
// and only the runner's clean-up of what is left can end the sleeper.
long start_sleeper() { return golden_self::host::start_sleeper(kSleeperFlag, kSleeperLife); }

}  // namespace

int main(int argc, char** argv) {
    golden_self::host::binary_stdio();
    if (argc == 2 && std::string(argv[1]) == kSleeperFlag) {
        std::this_thread::sleep_for(kSleeperLife);
        return 0;
    }
    try {
        std::filesystem::path plan_file = argv[0];
        plan_file.replace_extension(".plan");
        const Plan plan = read_plan(plan_file, argc > 2 ? argv[2] : "");

        platform::Command command;
        command.program = plan.real;
        command.args.assign(argv + 1, argv + argc);
        for (const auto& [key, value] : plan.changes) {
            if (key == "sleep_ms") std::this_thread::sleep_for(std::chrono::milliseconds(std::stoll(value)));
            if (key == "ctrl_c_to_its_console") golden_self::host::ctrl_c_to_its_console();
            if (key == "leave_running") {
                std::ofstream(std::filesystem::path(plan_file).replace_filename("left_running.pid"))
                    << start_sleeper() << "\n";
            }
        }
        const platform::Output run = platform::run(command);
        std::string out = run.stdout_bytes.str();
        std::string err = run.stderr_bytes.str();
        int code = run.end.exit_code();
        bool crashes = false;
        bool breaks = false;
        bool raises_ctrl_c = false;
        for (const auto& [key, value] : plan.changes) {
            if (key == "replace_stdout") {
                out = value;
            } else if (key == "crlf") {
                std::string crlf;
                for (const char c : out) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
                out = crlf;
            } else if (key == "append_stdout") {
                out += value;
            } else if (key == "drop_from_stderr") {
                if (const auto at = err.find(value); at != std::string::npos) err.erase(at, value.size());
            } else if (key == "exit_code") {
                code = std::stoi(value);
            } else if (key == "crash") {
                crashes = true;
            } else if (key == "breakpoint") {
                breaks = true;
            } else if (key == "raise_ctrl_c") {
                raises_ctrl_c = true;
            }
        }
        write_all(stdout, out);
        write_all(stderr, err);
        if (crashes) golden_self::host::crash(golden_self::host::Crash::access_violation);
        if (breaks) golden_self::host::crash(golden_self::host::Crash::breakpoint);
        if (raises_ctrl_c) golden_self::host::raise_ctrl_c();
        return code;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "fault tool: %s\n", error.what());
        return 125;
    }
}
