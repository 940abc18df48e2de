// The runtime policy bundle, loaded once and kept for the process: a command
// that answers many calls a second need not write out, read and parse the
// bundle on each. It is loaded again, as load_runtime_bundle loads it (the
// built-in copy written out first where the file differs from it), whenever
// its file is not the one last loaded: another file in its place (or none),
// or this one written since (its size, modification or change time), and
// whenever the runtime assets folder is another (XDG_RUNTIME_DIR changed).
// Thread-safe.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "zorvin/policy/policy.hpp"

namespace zorvin::desktop::commands {

// load_runtime_bundle's failures, unchanged.
std::expected<std::shared_ptr<const policy::BundleConfig>, std::string> loaded_runtime_bundle();

}  // namespace zorvin::desktop::commands
