// What the yarv tests do only on POSIX systems.
#include "support.hpp"

namespace yarv_test {

// POSIX arguments are bytes: whatever a test passes reaches yarv as it is.
std::string argument_for_os(const std::string& arg) {
    return arg;
}

RunResult Sandbox::run_with_faults(const std::vector<std::string>& args, const std::string& faults) const {
    EnvChanges changes = env();
    changes.emplace_back("LD_PRELOAD", YARV_FAULT_SHIM);
    changes.emplace_back("YARV_FAULT", faults);
    // A sanitized yarv insists on its runtime coming first.
    changes.emplace_back("ASAN_OPTIONS", "verify_asan_link_order=0");
    return run_yarv(args, changes, repo);
}

}  // namespace yarv_test
