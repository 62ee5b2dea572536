// What the yarv tests do only on Windows.
#include "support.hpp"

#include <platform/text_view.hpp>

namespace yarv_test {

// A Windows program gets its arguments as UTF-16, so bytes that are not
// UTF-8 cannot reach yarv at all, and the runner refuses them on purpose
// rather than guess. The tests that pass such bytes (an agent id of 0xFF
// 0xFE) check what yarv echoes: here each bad byte becomes U+FFFD, as the
// system's own UTF-8 conversion would make it, and the test expects that.
std::string argument_for_os(const std::string& arg) {
    return platform::is_valid_utf8(arg) ? arg : platform::decode_lossy(arg);
}

}  // namespace yarv_test
