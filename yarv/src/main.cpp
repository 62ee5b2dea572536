#include "yarv/cli.hpp"
#include "yarv/environment.hpp"
#include "yarv/file_io.hpp"

#include <unistd.h>

#include <string>
#include <vector>

int main(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        args.emplace_back(argv[i]);
    }
    const yarv::Outcome outcome = yarv::run_cli(args, yarv::environment_from_process());
    const bool out_written = yarv::write_all(STDOUT_FILENO, outcome.out);
    yarv::write_all(STDERR_FILENO, outcome.err);
    // Output that did not arrive is a failure even when the command succeeded.
    if (!out_written && outcome.exit_code == 0) {
        return 1;
    }
    return outcome.exit_code;
}
