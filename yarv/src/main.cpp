#include "yarv/cli.hpp"
#include "yarv/environment.hpp"
#include "yarv/file_io.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        args.emplace_back(argv[i]);
    }
    const yarv::Outcome outcome = yarv::run_cli(args, yarv::environment_from_process());
    std::string err = outcome.err;
    int exit_code = outcome.exit_code;
    // Output that did not arrive is a failure even when the command succeeded.
    if (!yarv::write_all(STDOUT_FILENO, outcome.out)) {
        err += "error: cannot write output: " + std::string(std::strerror(errno)) + "\n";
        exit_code = exit_code == 0 ? 1 : exit_code;
    }
    yarv::write_all(STDERR_FILENO, err);
    return exit_code;
}
