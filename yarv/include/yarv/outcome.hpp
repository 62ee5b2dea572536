// What a command produced: the bytes for each stream and the exit code.
#pragma once

#include <string>

namespace yarv {

struct Outcome {
    int exit_code = 0;
    std::string out;
    std::string err;
};

inline Outcome failure(std::string err, int exit_code = 1) {
    return Outcome{exit_code, {}, std::move(err)};
}

}  // namespace yarv
