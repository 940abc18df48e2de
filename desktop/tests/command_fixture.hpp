// A dispatcher with this build's command table, called with JSON argument
// texts the way the page calls it; the runtime assets go to a private folder
// of the test, and every path lives in the test's own temporary folder.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "commands/scan_registry.hpp"
#include "dispatcher.hpp"
#include "support/temp_dir.hpp"
#include "worker_pool.hpp"
#include "zorvin/base/json.hpp"

namespace zorvin::desktop::commands {

class DispatcherTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ::chmod(runtime_.path().c_str(), 0700);
        ::setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
    }

    // The reply parsed, or the command's message.
    std::expected<json::Value, std::string> call(const std::string& name, const std::string& args) {
        return call_on(dispatcher_, name, args);
    }

    // The same through another dispatcher.
    static std::expected<json::Value, std::string> call_on(const Dispatcher& dispatcher,
                                                           const std::string& name,
                                                           const std::string& args) {
        std::promise<Reply> answer;
        const bool handled = dispatcher.dispatch(
            name, *json::parse(args), [&](Reply reply) { answer.set_value(std::move(reply)); });
        EXPECT_TRUE(handled) << name;
        Reply reply = answer.get_future().get();
        if (!reply)
            return std::unexpected(reply.error());
        return *json::parse(*reply);
    }

    static std::string quoted(const std::filesystem::path& path) {
        return json::to_string(json::Value(path.string()));
    }

    json::Value wait_until_ended(const std::string& scan_id) {
        for (int i = 0; i < 6000; ++i) {
            auto status = call("get_scan_status", R"({"scanId":")" + scan_id + "\"}");
            EXPECT_TRUE(status);
            const std::string state = *status->find("status")->if_string();
            if (state == "completed" || state == "cancelled" || state == "failed")
                return *status;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ADD_FAILURE() << "scan did not end";
        return {};
    }

    // A full scan of `root` through start_scan; returns its database.
    std::filesystem::path scan(const std::filesystem::path& root,
                               const std::filesystem::path& out) {
        const std::string args = R"({"request":{"target_root":)" + quoted(root) + R"(,"db_path":)" +
                                 quoted(out / "graph.db") + R"(,"summary_path":)" +
                                 quoted(out / "summary.md") + R"(,"mode":"full"}})";
        const auto started = call("start_scan", args);
        EXPECT_TRUE(started) << started.error();
        if (!started)
            return {};
        const json::Value ended = wait_until_ended(*started->find("scan_id")->if_string());
        EXPECT_EQ(*ended.find("status")->if_string(), "completed") << json::to_string(ended);
        return out / "graph.db";
    }

    zorvin::testing::TempDir runtime_;
    zorvin::testing::TempDir dir_;
    SharedRegistry registry_ = std::make_shared<Registry>();
    Dispatcher dispatcher_{command_table(registry_), command_pool()};
};

}  // namespace zorvin::desktop::commands
