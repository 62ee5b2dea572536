// The test children's "emit": each stream's pattern bytes, in the order asked
// for, through the child's own way of writing.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <vector>

#include "byte_pattern.hpp"

namespace platform_test {

// Stream 1 is stdout, 2 stderr. "out-first" and "err-first" write one stream
// whole before the other, which stalls a runner that reads the other first.
// `write(stream, data, size)` writes it all or returns false.
template <class Write>
int emit(std::size_t out_total, std::size_t err_total, std::string_view order, Write write) {
    struct Stream {
        int id;
        std::size_t total;
        std::size_t done = 0;
    };
    Stream out{1, out_total};
    Stream err{2, err_total};
    std::vector<char> chunk;
    const auto finished = [](const Stream& s) { return s.done == s.total; };
    // Writes the next `step` pattern bytes (fewer at the end).
    const auto step = [&](Stream& s, std::size_t step_size) {
        const std::size_t n = std::min(step_size, s.total - s.done);
        chunk.resize(n);
        for (std::size_t i = 0; i < n; ++i) chunk[i] = pattern_byte(s.id, s.done + i);
        s.done += n;
        return write(s.id, chunk.data(), n);
    };
    // Odd sizes so chunk edges never line up with pipe pages.
    constexpr std::size_t kStep = 100003;
    Stream* first = order == "out-first" ? &out : order == "err-first" ? &err : nullptr;
    while (first != nullptr && !finished(*first)) {
        if (!step(*first, kStep)) return 3;
    }
    while (!finished(out) || !finished(err)) {
        if (!finished(out) && !step(out, kStep)) return 3;
        if (!finished(err) && !step(err, kStep + 2)) return 3;
    }
    return 0;
}

}  // namespace platform_test
