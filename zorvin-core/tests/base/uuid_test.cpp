/*
 * Draws version 4 ids in one thread, in several threads and on both sides of a fork, and checks
 * their form and that none repeats. Sets do the work: an id seen twice fails to insert, or leaves
 * the set smaller than the number drawn. The fork test sends the child's ids back through a pipe,
 * since the two processes share no memory after the fork.
 */
#include "zorvin/base/uuid.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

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
        ASSERT_TRUE(seen.insert(id).second) << "repeated " << id;
    }
}

// Each worker gathers its ids in a local vector and takes the lock only to merge them, so the
// calls to new_v4 can really overlap.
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
            std::lock_guard lock(seen_mutex);
            seen.insert(ids.begin(), ids.end());
        });
    }
    for (auto& worker : workers) {
        worker.join();
    }
    // One id handed out twice, within a thread or across two, leaves fewer than 8 * 500 = 4000
    // entries.
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(threads * per_thread));
}

// Ids are handed out from a block of random bytes drawn ahead: a forked
// child must not hand out the ids its parent hands out next.
TEST(Uuid, ForkedChildDoesNotRepeatTheParentsIds) {
    constexpr int count = 8;
    (void)new_v4();  // the parent's block is drawn before the fork
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit, so it does not go on to run the remaining tests as a second
    // copy.
    if (child == 0) {
        ::close(pipe_ends[0]);
        std::string ids;
        for (int i = 0; i < count; ++i) {
            ids += new_v4();
        }
        const bool sent = ::write(pipe_ends[1], ids.data(), ids.size()) == ssize_t(ids.size());
        ::_exit(sent ? 0 : 1);
    }
    ::close(pipe_ends[1]);
    std::set<std::string> parent_ids;
    for (int i = 0; i < count; ++i) {
        parent_ids.insert(new_v4());
    }
    std::string received;
    char buffer[512];
    // Reading ends only when no write end is open, which is why the parent closes its own first.
    for (ssize_t got; (got = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;) {
        received.append(buffer, std::size_t(got));
    }
    ::close(pipe_ends[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(received.size(), std::size_t(count) * 36);
    for (int i = 0; i < count; ++i) {
        const std::string id = received.substr(std::size_t(i) * 36, 36);
        EXPECT_TRUE(std::regex_match(id, v4_form)) << id;
        EXPECT_FALSE(parent_ids.contains(id)) << "child repeated " << id;
    }
}

}  // namespace
}  // namespace zorvin::uuid
