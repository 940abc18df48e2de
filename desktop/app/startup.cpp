/*
 * Builds the application context on a thread of its own and turns each way this can fail into a
 * value; it also words the fatal start-up messages and ends the process with them. A Job on the
 * caller's stack carries the function in and the context or failure text out, and the caller reads
 * it only after the join.
 */
#include "startup.hpp"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>

namespace zorvin::desktop {

std::string StartupError::message() const {
    switch (kind) {
        case StartupFailure::thread_not_created:
            return "unable to create thread with 8MiB stack: " + reason;
        case StartupFailure::assembly_panicked:
            return "the generated application context panicked during its creation: " + reason;
    }
    return reason;
}

namespace {

struct Job {
    std::function<AppContext()> assemble;
    std::optional<AppContext> context;
    std::string failure;
};

void* run_job(void* raw) {
    auto* job = static_cast<Job*>(raw);
    // An exception leaving a thread's start function would terminate the process, so both handlers
    // turn it into text for the waiting caller.
    try {
        job->context = job->assemble();
    } catch (const std::exception& e) {
        job->failure = e.what();
    } catch (...) {
        job->failure = "unknown exception";
    }
    return nullptr;
}

}  // namespace

std::expected<AppContext, StartupError> assemble_on_startup_thread(
    std::function<AppContext()> assemble) {
    Job job{std::move(assemble), std::nullopt, {}};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // The pthread calls return the error number instead of setting errno, so rc carries the first
    // failure through to strerror.
    int rc = pthread_attr_setstacksize(&attr, startup_stack_bytes);
    pthread_t thread{};
    if (rc == 0)
        rc = pthread_create(&thread, &attr, run_job, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0)
        return std::unexpected(StartupError{StartupFailure::thread_not_created, std::strerror(rc)});
    pthread_join(thread, nullptr);
    // An empty context after the join means that assemble threw.
    if (!job.context)
        return std::unexpected(StartupError{StartupFailure::assembly_panicked, job.failure});
    return std::move(*job.context);
}

std::string build_failure_message(std::string_view description) {
    return "fatal: Quillmoor Zorvin runtime failed to initialize — check " +
           std::string(context_file_name) + " and plugin registration: " + std::string(description);
}

std::string setup_failure_message(std::string_view menu_error) {
    return "Failed to setup app: error encountered during setup hook: " + std::string(menu_error);
}

void die(std::string_view message) {
    // A string view need not end in a null byte, hence the explicit length.
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
    // Worker threads are neither joined nor cancelled: leave without running static destructors.
    _exit(fatal_exit_status);
}

}  // namespace zorvin::desktop
