/*
 * Gathers two variables, the working directory and the clock into one Environment value.
 */
#include "yarv/environment.hpp"

#include "yarv/file_io.hpp"

#include <system_error>

namespace yarv {

Environment environment_from_process() {
    Environment env;
    env.qiv_home = environment_variable("QIV_HOME");
    env.home = home_variable();
    std::error_code error;
    auto cwd = std::filesystem::current_path(error);
    // On failure cwd stays unset, and commands that need it refuse.
    if (!error) {
        env.cwd = std::move(cwd);
    }
    env.now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    return env;
}

}  // namespace yarv
