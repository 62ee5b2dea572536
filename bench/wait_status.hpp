// How a child the benches waited for ended.
#pragma once

#include <sys/wait.h>

// The code a child exited with; -1 when a signal ended it.
inline int exit_code_of(int status) noexcept { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
