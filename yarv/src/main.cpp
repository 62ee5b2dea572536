/*
 * Connects the process to run_cli: arguments and environment go in, and the returned output, error
 * text and exit code are passed on.
 */
#include "yarv/cli.hpp"
#include "yarv/environment.hpp"
#include "yarv/file_io.hpp"

#include <string>
#include <vector>

int main(int argc, char** argv) {
    yarv::prepare_standard_streams();
    const std::vector<std::string> args = yarv::command_line_arguments(argc, argv);
    const yarv::Outcome outcome = yarv::run_cli(args, yarv::environment_from_process());
    std::string err = outcome.err;
    int exit_code = outcome.exit_code;
    // Output that did not arrive is a failure even when the command succeeded.
    if (const auto error = yarv::write_standard_stream(yarv::StandardStream::output, outcome.out)) {
        err += "error: cannot write output: " + error.message() + "\n";
        // An earlier failure keeps its code: 2 stays 2, while 0 becomes 1.
        exit_code = exit_code == 0 ? 1 : exit_code;
    }
    yarv::write_standard_stream(yarv::StandardStream::error, err);
    return exit_code;
}
