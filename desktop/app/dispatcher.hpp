// The command boundary: the page calls a command by exact name with a JSON
// object of arguments and gets one compact JSON result or one message text.
// The table is filled by the command modules; a name not in it is not handled
// and the caller answers "Command {name} not found".
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "finding_paths.hpp"
#include "worker_pool.hpp"
#include "zorvin/base/json.hpp"

namespace zorvin::desktop {

namespace commands {
struct Registry;
}

/// A command's answer: its result as compact JSON text, or its one message text.
using Reply = std::expected<std::string, std::string>;
using ReplyFn = std::function<void(Reply)>;

enum class Runs {
    in_dispatcher,  // answered on the calling thread before dispatch returns
    task,           // its own task on the command pool; dispatch returns at once
};

struct Command {
    std::string name;
    Runs runs;
    /// Decodes the arguments (see args.hpp) and runs; never throws.
    std::function<Reply(const json::Value& args)> run;
};

class Dispatcher {
  public:
    /// `pool` runs the task commands and must outlive the dispatcher.
    Dispatcher(std::vector<Command> table, WorkerPool& pool);

    /// Looks `name` up exactly (case-sensitive, no trimming). Not found: returns
    /// false and never calls `reply`. Found: returns true and `reply` is called
    /// exactly once, before returning or later from the command's task; a
    /// command that throws anyway is answered with the exception's text.
    /// Thread-safe; the table is not changed after construction.
    bool dispatch(std::string_view name, json::Value args, ReplyFn reply) const;

    /// Whether `name` is a command of the table, looked up as `dispatch` does.
    bool has(std::string_view name) const;

  private:
    std::vector<Command> table_;
    WorkerPool& pool_;
};

/// "Command {name} not found"
std::string command_not_found(std::string_view name);

/// The table of this build's commands, gathered from the modules under
/// commands/ (one module a family of commands). The scan commands share
/// `scans`, the application's one scan job registry, and `get_findings`
/// records in `shown` the paths it hands to the page. `run_pace` slows
/// executions and rollbacks for the test hosts (commands::RunBoard).
std::vector<Command> command_table(
    std::shared_ptr<commands::Registry> scans,
    std::shared_ptr<FindingPaths> shown = std::make_shared<FindingPaths>(),
    std::chrono::milliseconds run_pace = {});

}  // namespace zorvin::desktop
