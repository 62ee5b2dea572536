// A command written for the usual shell of this OS, for a person to paste.
#pragma once

#include <filesystem>
#include <string>

#include "platform/child_process.hpp"

namespace platform {

// One line that runs the command as run() would, with empty stdin.
// POSIX sh: "cd '<dir>' && NAME='value' ... '<program>' '<arg>' ... </dev/null",
// every word single-quoted. The directory is the command's own or, unset,
// `default_dir`. Removed variables come as "env -u 'NAME' ..." ahead of the
// assignments (env -u is not POSIX, but Linux, the BSDs and macOS have it).
// A word that is not valid UTF-8, or holds a control byte, is written as
// "$(printf '\ooo...')" pieces, so the line itself is valid UTF-8 text and
// still gives the tool the same bytes.
std::string rerun_line(const Command& command, const std::filesystem::path& default_dir);

}  // namespace platform
