// Starting a child for process::run: its pipes and its pid, nothing else.
#pragma once

#include <sys/types.h>

#include <expected>

#include "base/unique_fd.hpp"
#include "zorvin/base/process.hpp"

namespace zorvin::process::detail {

struct Child {
    pid_t pid = -1;                        // also the id of its own process group
    zorvin::detail::UniqueFd stdout_pipe;  // not open when the output is discarded
    zorvin::detail::UniqueFd stderr_pipe;
};

// Starts `command` in a new process group with stdin on /dev/null, the
// parent's signal dispositions reset to default, and no descriptor beyond
// 0-2 inherited. On failure nothing was started.
std::expected<Child, ProcessError> spawn(const Command& command);

}  // namespace zorvin::process::detail
