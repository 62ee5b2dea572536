// /proc/<pid>/stat read as its fields. The process's name, in parentheses,
// may hold blanks, parentheses and line breaks: the fields are those after
// its last ')'.
#pragma once

#include <sys/types.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace platform_test {

struct ProcStat {
    std::string text;                 // the whole file, for a report
    std::vector<std::string> fields;  // from the state on: fields[0] is field 3 of proc(5)

    // A field by its number in proc(5) (3 is the state, 4 the parent, 5 the
    // group, 6 the session, 7 the terminal, 20 the thread count); 0 if absent.
    long number(std::size_t field) const {
        return field >= 3 && field - 3 < fields.size() ? std::atol(fields[field - 3].c_str()) : 0;
    }
    char state() const { return fields.empty() ? '?' : fields[0][0]; }
    // Zombies are dead and only wait to be reaped.
    bool dead() const { return state() == 'Z' || state() == 'X'; }
};

// None for a file that cannot be read (a process gone, or an entry of /proc
// that is no process).
inline std::optional<ProcStat> read_proc_stat(const std::filesystem::path& file) {
    std::ifstream in(file);
    ProcStat stat;
    try {
        stat.text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::ios_base::failure&) {
        return std::nullopt;
    }
    const std::size_t close = stat.text.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream rest(stat.text.substr(close + 1));
    for (std::string field; rest >> field;) stat.fields.push_back(field);
    if (stat.fields.empty()) return std::nullopt;
    return stat;
}

inline std::optional<ProcStat> proc_stat(pid_t pid) { return read_proc_stat("/proc/" + std::to_string(pid) + "/stat"); }

}  // namespace platform_test
