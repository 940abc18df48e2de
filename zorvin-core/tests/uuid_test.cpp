/*
 * Checks that new_v4 returns well-formed version 4 identifiers and does not repeat them, first in
 * one thread and then across several running together.
 */
#include "zorvin/uuid.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace zorvin::uuid {
namespace {

// 8-4-4-4-12 lower-case digits, version nibble 4, variant bits 10.
const std::regex v4_form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

TEST(Uuid, HasVersion4FormAndDoesNotRepeat) {
    std::set<std::string> seen;
    for (int i = 0; i < 5000; ++i) {
        const std::string id = new_v4();
        ASSERT_EQ(id.size(), 36u) << id;
        ASSERT_TRUE(std::regex_match(id, v4_form)) << id;
        // insert reports false in second when the id is already in the set.
        ASSERT_TRUE(seen.insert(id).second) << "repeated " << id;
    }
}

TEST(Uuid, ConcurrentCallersGetDistinctIds) {
    constexpr int threads = 8;
    constexpr int per_thread = 500;
    std::set<std::string> seen;
    std::mutex seen_mutex;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            std::vector<std::string> ids;
            for (int i = 0; i < per_thread; ++i) {
                ids.push_back(new_v4());
            }
            // Ids are gathered locally and merged under one lock, so the mutex does not serialise
            // the new_v4 calls.
            std::lock_guard lock(seen_mutex);
            seen.insert(ids.begin(), ids.end());
        });
    }
    for (auto& worker : workers) {
        worker.join();
    }
    // Duplicates collapse in the set, so 8 × 500 calls must leave 4000 entries.
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(threads * per_thread));
}

}  // namespace
}  // namespace zorvin::uuid
