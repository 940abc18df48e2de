// A process that executes a plan or rolls a journal back, for the tests that
// kill it with SIGKILL at chosen moments. It writes the number of entries
// done to standard output after every entry, so the test can choose when.
//
//   execution-run-host execute <plan.json> <journal> <key file>
//   execution-run-host rollback <journal> <key file>
//
// Exit status 0 when the run succeeded, 1 with the error on standard error.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "support/executor_fixtures.hpp"
#include "support/signing_key.hpp"
#include "support/temp_dir.hpp"
#include "zorvin/base/json.hpp"
#include "zorvin/execution/executor.hpp"

namespace {

namespace executor = zorvin::executor;

void say_done(const executor::RunProgress& progress) {
    const std::string line = std::to_string(progress.entries_done) + "\n";
    (void)!::write(STDOUT_FILENO, line.data(), line.size());
}

int fail(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string verb = argc > 1 ? argv[1] : "";
    executor::RunWatch watch;
    watch.progress = say_done;
    if (verb == "execute" && argc == 5) {
        auto value = zorvin::json::parse(zorvin::testing::read_file(argv[2]));
        if (!value) {
            return fail("plan file is not JSON");
        }
        auto plan = zorvin::plan::read_plan_value(*value);
        if (!plan) {
            return fail(plan.error().message());
        }
        auto approved =
            executor::ApprovedActionPlan::make(*plan, zorvin::testing::approval_for(*plan));
        if (!approved) {
            return fail(approved.error().message());
        }
        auto context =
            executor::ReceiptContext::from_env_for(argv[3], zorvin::testing::key_env(argv[4]));
        if (!context) {
            return fail(context.error().message());
        }
        auto ran = executor::execute_approved_plan(*approved, argv[3], {}, *context, std::nullopt,
                                                   executor::FileOps::system(), {}, watch);
        return ran ? 0 : fail(ran.error().message());
    }
    if (verb == "rollback" && argc == 4) {
        auto context = executor::ReceiptContext::resume_from_env_for(
            argv[2], zorvin::testing::key_env(argv[3]));
        if (!context) {
            return fail(context.error().message());
        }
        auto undone =
            executor::rollback_journal(argv[2], *context, executor::FileOps::system(), watch);
        return undone ? 0 : fail(undone.error().message());
    }
    return fail(
        "usage: execution-run-host execute <plan.json> <journal> <key file> | rollback "
        "<journal> <key file>");
}
