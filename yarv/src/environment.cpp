#include "yarv/environment.hpp"

#include <cstdlib>
#include <system_error>

namespace yarv {
namespace {

std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
}

}  // namespace

Environment environment_from_process() {
    Environment env;
    env.qiv_home = variable("QIV_HOME");
    env.home = variable("HOME");
    std::error_code error;
    auto cwd = std::filesystem::current_path(error);
    if (!error) {
        env.cwd = std::move(cwd);
    }
    env.now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    return env;
}

}  // namespace yarv
