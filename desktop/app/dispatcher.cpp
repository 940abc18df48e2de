/*
 * Looks a command up by name in a flat table and runs it on the calling thread or as a pool task,
 * with the same exception guard around both. command_table gathers the table once and the
 * dispatcher only reads it, so tasks can hold references into it. After a false from dispatch no
 * reply has been given, and the caller words one with command_not_found.
 */
#include "dispatcher.hpp"

#include <algorithm>
#include <exception>
#include <iterator>
#include <memory>

#include "commands/disk_access_commands.hpp"
#include "commands/execution_commands.hpp"
#include "commands/first_look_commands.hpp"
#include "commands/plan_commands.hpp"
#include "commands/read_report.hpp"
#include "commands/review_commands.hpp"
#include "commands/scan_commands.hpp"
#include "commands/structure_commands.hpp"
#include "commands/transcript_commands.hpp"

namespace zorvin::desktop {

Dispatcher::Dispatcher(std::vector<Command> table, WorkerPool& pool)
    : table_(std::move(table)), pool_(pool) {}

namespace {

// A command never lets anything but its message escape; this is the last guard.
Reply run_guarded(const Command& command, const json::Value& args) {
    try {
        return command.run(args);
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    } catch (...) {
        return std::unexpected(std::string("command failed"));
    }
}

}  // namespace

bool Dispatcher::dispatch(std::string_view name, json::Value args, ReplyFn reply) const {
    const auto it = std::ranges::find(table_, name, &Command::name);
    if (it == table_.end())
        return false;
    // The task below keeps this reference into table_, so the dispatcher must stay alive until its
    // last submitted task has run.
    const Command& command = *it;
    if (command.runs == Runs::in_dispatcher) {
        reply(run_guarded(command, args));
        return true;
    }
    auto shared_args = std::make_shared<json::Value>(std::move(args));
    pool_.submit([&command, shared_args, reply = std::move(reply)] {
        reply(run_guarded(command, *shared_args));
    });
    return true;
}

bool Dispatcher::has(std::string_view name) const {
    return std::ranges::find(table_, name, &Command::name) != table_.end();
}

std::string command_not_found(std::string_view name) {
    return "Command " + std::string(name) + " not found";
}

std::vector<Command> command_table(std::shared_ptr<commands::Registry> scans,
                                   std::shared_ptr<FindingPaths> shown,
                                   std::chrono::milliseconds run_pace) {
    // Lookup takes the first match, so if two modules used one name, the earlier in this order
    // would answer: scan, report, then the groups below.
    std::vector<Command> table = commands::scan_commands(std::move(scans));
    table.push_back(commands::read_report_command());
    // The plans the plan commands keep are the ones the execution commands run.
    const auto kept = std::make_shared<commands::KeptPlans>();
    // Elements of an initializer list are const; taking each group by value gives a copy whose
    // commands can be moved out.
    for (auto group : {commands::review_commands(std::move(shown)), commands::plan_commands(kept),
                       commands::execution_commands(run_pace, kept), commands::structure_commands(),
                       commands::structure_plan_commands(), commands::transcript_commands(),
                       commands::first_look_commands(), commands::disk_access_commands()})
        std::ranges::move(group, std::back_inserter(table));
    return table;
}

}  // namespace zorvin::desktop
