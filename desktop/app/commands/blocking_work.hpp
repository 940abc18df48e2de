// Work a command hands to the pool for blocking work and waits for: a first
// look, a disk situation report, a backend probe. A failure of the work
// itself (an escaping exception) becomes the command's message after its
// fixed prefix ("first look failed: {}"), so the page always gets one answer.
#pragma once

#include <exception>
#include <expected>
#include <future>
#include <memory>
#include <string>
#include <string_view>

#include "worker_pool.hpp"

namespace zorvin::desktop::commands {

template <class Work>
auto run_blocking(std::string_view failure_prefix, Work work)
    -> std::expected<decltype(work()), std::string> {
    using Result = decltype(work());
    auto promise = std::make_shared<std::promise<Result>>();
    std::future<Result> answer = promise->get_future();
    blocking_pool().submit([promise, work = std::move(work)]() mutable {
        try {
            promise->set_value(work());
        } catch (...) {
            promise->set_exception(std::current_exception());
        }
    });
    try {
        return answer.get();
    } catch (const std::exception& e) {
        return std::unexpected(std::string(failure_prefix) + e.what());
    } catch (...) {
        return std::unexpected(std::string(failure_prefix) + "the work ended abnormally");
    }
}

}  // namespace zorvin::desktop::commands
