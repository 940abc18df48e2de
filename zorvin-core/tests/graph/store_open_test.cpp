/*
 * Exercises opening a graph store under contention, over damaged or foreign files, and for reading
 * only. An open passes two gates, a lock file beside the database and then the database itself,
 * and the tests block one or the other with a second store, a hard link or a forked child. Time
 * comes either from a fake clock that the open's own sleeps advance, which makes waits exact, or
 * from the real one where another process or thread is involved. Releasing the holder from inside
 * the waiter callback is how several tests let a queued open through at a known attempt.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"
#include "zorvin/base/diag.hpp"
#include "zorvin/base/fsops.hpp"
#include "zorvin/graph/store.hpp"

namespace {

using namespace std::chrono_literals;
using zorvin::store::Clock;
using zorvin::store::GraphStore;
using zorvin::store::LockWaitStatus;
using zorvin::store::StoreError;
using zorvin::testing::TempDir;

// Time that passes only when the open sleeps.
struct FakeClock {
    // Starts at the clock's epoch, so time_since_epoch() is the total the open has slept.
    Clock::time_point now{};
    // Both lambdas keep a pointer to this object, so it must stay in place and outlive the open
    // that uses them.
    zorvin::store::WaitClock clock() {
        return {[this] { return now; }, [this](Clock::duration d) { now += d; }};
    }
};

// Directory iteration has no set order, so the names are sorted to compare with a literal list.
// Stray journals or lock files show up as extra names.
std::vector<std::string> directory_names(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(StoreOpen, CreatesDatabaseAndLockFileAndKeepsRowsAcrossOpens) {
    TempDir dir;
    const auto db = dir / "scan.db";
    {
        auto store = GraphStore::open(db);
        ASSERT_TRUE(store.has_value()) << store.error().message();
        EXPECT_EQ(*store->stats(), (zorvin::store::StoreStats{}));
        EXPECT_EQ(store->load_scan_checkpoint("/r")->has_value(), false);
        zorvin::graph::ClusterNode cluster;
        cluster.id = {"c"};
        ASSERT_TRUE(store->put_clusters_batch({&cluster, 1}).has_value());
    }
    // The rollback journal is gone with the store; the lock file stays.
    EXPECT_EQ(directory_names(dir.path()),
              (std::vector<std::string>{"scan.db", "scan.db.zorvin.lock"}));
    // umask can be read only by setting it, so it is set to 0 and put back at once.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "scan.db.zorvin.lock").c_str(), &st), 0);
    // The lock file is made with mode 0666 less the umask: under 022 that gives 0644. The 0777
    // mask strips the file type bits from st_mode.
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);

    auto again = GraphStore::open(db);
    ASSERT_TRUE(again.has_value()) << again.error().message();
    EXPECT_EQ(*again->cluster_count(), 1u);
}

// With no time to wait, the open makes its attempt and gives up without reporting a wait. The fake
// clock stands still, so the error's waited time is exactly 0.
TEST(StoreOpen, ZeroTimeoutWhileHeldFailsAtOnceWithoutCallingTheWaiter) {
    TempDir dir;
    const auto db = dir / "scan.db";
    auto holder = GraphStore::open(db);
    ASSERT_TRUE(holder.has_value());
    int calls = 0;
    FakeClock fake;
    auto second = GraphStore::open_with_waiter(
        db, 0s, [&](LockWaitStatus) { ++calls; }, fake.clock());
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error(), StoreError::busy(db.string(), 0));
    EXPECT_EQ(second.error().message(),
              "graph database busy: another Zorvin process holds exclusive access to " +
                  db.string() + "; queued wait timed out after 0ms");
    EXPECT_EQ(calls, 0);
}

// The waiter hears of each wait before it is slept, so the first status has waited 0. The steps
// add up as 50 + 100 + 200 + 400 + 800 = 1550 ms, then three more of 1000 reach 4550.
TEST(StoreOpen, BackOffDoublesToOneSecondUnderOneDeadline) {
    TempDir dir;
    const auto db = dir / "scan.db";
    auto holder = GraphStore::open(db);
    ASSERT_TRUE(holder.has_value());
    FakeClock fake;
    std::vector<LockWaitStatus> seen;
    std::vector<std::string> events;
    std::mutex events_mutex;
    // Declared after the vector and the mutex its lambda refers to, so it is destroyed before
    // them.
    auto sink = zorvin::diag::install_sink([&](const zorvin::diag::Event& e) {
        std::lock_guard lock(events_mutex);
        events.emplace_back(std::string(e.target) + " " + std::string(e.message));
    });
    auto second = GraphStore::open_with_waiter(
        db, 5s, [&](LockWaitStatus s) { seen.push_back(std::move(s)); }, fake.clock());
    ASSERT_FALSE(second.has_value());
    // At the ninth status 450 ms of the 5 s are left, though retry_in still names the full step of
    // 1000. The total of 5000 shows that the deadline cuts the wait short, not the step.
    EXPECT_EQ(second.error(), StoreError::busy(db.string(), 5000));

    const std::vector<long> retry_ms{50, 100, 200, 400, 800, 1000, 1000, 1000, 1000};
    const std::vector<long> waited_ms{0, 50, 150, 350, 750, 1550, 2550, 3550, 4550};
    ASSERT_EQ(seen.size(), retry_ms.size());
    for (std::size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(seen[i].path, db);
        EXPECT_EQ(seen[i].retry_in.count(), retry_ms[i]);
        EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(seen[i].waited).count(),
                  waited_ms[i]);
    }
    // One diagnostic event goes out for each call of the waiter.
    ASSERT_EQ(events.size(), seen.size());
    EXPECT_EQ(events[0], "zorvin_core::store graph database busy; queued for exclusive access");
}

TEST(StoreOpen, HolderDroppedDuringTheWaitLetsTheNextAttemptIn) {
    TempDir dir;
    const auto db = dir / "scan.db";
    // Held in an optional so that the callback can destroy the store in the middle of the second
    // open.
    std::optional<GraphStore> holder;
    holder.emplace(*GraphStore::open(db));
    FakeClock fake;
    int calls = 0;
    auto second = GraphStore::open_with_waiter(
        db, 30s,
        [&](LockWaitStatus) {
            if (++calls == 3)
                holder.reset();
        },
        fake.clock());
    ASSERT_TRUE(second.has_value()) << second.error().message();
    EXPECT_EQ(calls, 3);
    // The holder goes during the third call, at 150 ms, and the 200 ms sleep just announced still
    // runs before the next attempt: 50 + 100 + 200 = 350.
    EXPECT_EQ(fake.now.time_since_epoch(), 350ms);
}

// A second path to the same file (a hard link) has its own lock file, so the
// database phase is where the two opens meet.
TEST(StoreOpen, DatabasePhaseWaitsForAnotherHandleOfTheSameFile) {
    TempDir dir;
    const auto db = dir / "scan.db";
    const auto link = dir / "link.db";
    std::optional<GraphStore> holder;
    holder.emplace(*GraphStore::open(db));
    std::filesystem::create_hard_link(db, link);

    FakeClock fake;
    // The link's own lock file is free, so this Busy can come only from the database itself.
    auto refused = GraphStore::open_with_waiter(link, 0s, {}, fake.clock());
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), StoreError::Kind::Busy);

    std::vector<std::string> events;
    std::mutex events_mutex;
    auto sink = zorvin::diag::install_sink([&](const zorvin::diag::Event& e) {
        std::lock_guard lock(events_mutex);
        events.emplace_back(e.message);
    });
    std::vector<long> retry_ms;
    auto second = GraphStore::open_with_waiter(
        link, 30s,
        [&](LockWaitStatus s) {
            retry_ms.push_back(s.retry_in.count());
            if (retry_ms.size() == 2)
                holder.reset();
        },
        fake.clock());
    ASSERT_TRUE(second.has_value()) << second.error().message();
    // The back-off starts from 50 ms here, since the lock phase passed without waiting.
    EXPECT_EQ(retry_ms, (std::vector<long>{50, 100}));
    ASSERT_FALSE(events.empty());
    // The wording differs from the lock phase's event, which proves which of the two phases was
    // queued.
    EXPECT_EQ(events[0], "graph database busy (SQLite handle held); queued for exclusive access");
}

// A child process that holds `path` until the parent writes to it.
class Holder {
  public:
    // Two pipes join the processes: the child reports on `ready` once it has tried the open, then
    // blocks reading `release`. The constructor returns only after that report, so the file is
    // already held when the test goes on.
    explicit Holder(const std::filesystem::path& path) {
        int ready[2], release[2];
        EXPECT_EQ(::pipe(ready), 0);
        EXPECT_EQ(::pipe(release), 0);
        pid_ = ::fork();
        // The child must close its copy of the release pipe's write end, or its read would never
        // see end of file. It leaves by _exit, so no destructors or test teardown run in it and
        // the kernel drops its locks.
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            auto store = GraphStore::open_with_timeout(path, 0s);
            const char status = store ? 'y' : 'n';
            (void)!::write(ready[1], &status, 1);
            char byte;
            (void)!::read(release[0], &byte, 1);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        release_fd_ = release[1];
        char status = 0;
        // The parent has closed its own write end, so a child that dies early gives a read of 0
        // and a failed expectation, not a hang.
        EXPECT_EQ(::read(ready[0], &status, 1), 1);
        EXPECT_EQ(status, 'y');
        ::close(ready[0]);
    }
    ~Holder() { release(); }
    void release() {
        // A second call does nothing, so the destructor may follow an explicit release.
        if (release_fd_ < 0)
            return;
        ::close(release_fd_);  // end of file: the child exits
        release_fd_ = -1;
        // Waiting for the child's exit means its locks are gone when this returns, so the next
        // attempt can succeed.
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }

  private:
    pid_t pid_ = -1;
    // -1 once released, or before the child is started.
    int release_fd_ = -1;
};

TEST(StoreOpen, AnotherProcessHoldingTheLock) {
    TempDir dir;
    const auto db = dir / "scan.db";
    Holder child(db);
    const auto before = Clock::now();
    auto refused = GraphStore::open_with_timeout(db, 0s);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), StoreError::Kind::Busy);
    // The error's wait lies inside the interval measured around the call, so it cannot be the
    // longer one.
    EXPECT_LE(refused.error().waited_ms(),
              std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - before).count());

    int calls = 0;
    auto opened = GraphStore::open_with_waiter(db, 30s, [&](LockWaitStatus) {
        // Released on the first call only. Under the real clock further calls are allowed, so the
        // test asks for at least one.
        if (++calls == 1)
            child.release();
    });
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    EXPECT_GE(calls, 1);
}

TEST(StoreOpen, AnotherProcessHoldingTheDatabaseWithoutTheLock) {
    TempDir dir;
    const auto db = dir / "scan.db";
    // Makes the database and lets go of it at the end of the statement, so there is a file to
    // link.
    ASSERT_TRUE(GraphStore::open(db).has_value());
    std::filesystem::create_hard_link(db, dir / "link.db");
    // The child locks the lock file named after link.db, so the parent gets past its own and meets
    // the child at the database.
    Holder child(dir / "link.db");
    EXPECT_EQ(GraphStore::open_with_timeout(db, 0s).error().kind(), StoreError::Kind::Busy);
    int calls = 0;
    auto opened = GraphStore::open_with_waiter(db, 30s, [&](LockWaitStatus) {
        if (++calls == 1)
            child.release();
    });
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
}

TEST(StoreOpen, MissingDirectoryFailsWithTheLockPathBeforeAnyDatabaseFile) {
    TempDir dir;
    const auto db = dir / "missing" / "scan.db";
    auto store = GraphStore::open(db);
    ASSERT_FALSE(store.has_value());
    EXPECT_EQ(store.error().message(),
              "lock file: " + db.string() + ".zorvin.lock: No such file or directory (os error 2)");
    // The open creates neither the missing folder nor anything beside it.
    EXPECT_TRUE(directory_names(dir.path()).empty());
}

TEST(StoreOpen, DamagedDatabaseFailsAndIsLeftAsItWas) {
    TempDir dir;
    const auto db = dir / "scan.db";
    const std::string garbage(4096, 'x');
    zorvin::testing::write_file(db, garbage);
    for (int attempt = 0; attempt < 2; ++attempt) {
        // The second attempt would be Busy if the first had kept the lock.
        auto store = GraphStore::open_with_timeout(db, 0s);
        ASSERT_FALSE(store.has_value());
        EXPECT_EQ(store.error().message(), "SQLite: file is not a database");
    }
    EXPECT_EQ(zorvin::testing::read_file(db), garbage);
}

TEST(StoreError, Messages) {
    const struct {
        StoreError error;
        std::string message;
    } rows[] = {
        {StoreError::database("disk I/O error"), "SQLite: disk I/O error"},
        {StoreError::serialization("missing field `id`"), "serialization: missing field `id`"},
        {StoreError::not_found("x"), "not found: x"},
        {StoreError::cancelled(), "cancelled"},
        {StoreError::busy("/a.db", 12),
         "graph database busy: another Zorvin process holds exclusive access to /a.db; queued "
         "wait timed out after 12ms"},
        {StoreError::lock_file("/a.db: Bad file descriptor (os error 9)"),
         "lock file: /a.db: Bad file descriptor (os error 9)"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(row.error.message(), row.message);
}

TEST(StoreError, BusyErrorCountsWholeMillisecondsAndShowsThePathLossily) {
    // The byte 0xff is never valid UTF-8, so the text carries U+FFFD, the bytes EF BF BD, in its
    // place.
    const StoreError e =
        zorvin::store::busy_error(std::string("/scan/\xff.db"), Clock::now() - 1500ms);
    EXPECT_EQ(e.text(), "/scan/\xEF\xBF\xBD.db");
    EXPECT_GE(e.waited_ms(), 1500u);
    // The upper bound catches a wrong unit: 1500 ms counted in microseconds would be 1,500,000.
    EXPECT_LT(e.waited_ms(), 60000u);
}

// A failed read gives an empty string, the same as an empty file.
std::string bytes_of(const std::filesystem::path& path) {
    auto read = zorvin::fsops::read_regular(path, zorvin::fsops::LinkRule::RefuseLast, 1 << 24);
    return read ? *read : std::string();
}

// One file is a sound SQLite database with a foreign table, the other is no database at all; both
// must give the same error kind. The final listing shows that no lock file, log or journal was
// made beside them.
TEST(StoreOpenForReading, RefusesWhatIsNotAScanDatabaseAndChangesNothing) {
    TempDir dir;
    const auto foreign = dir / "history.sqlite";
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(foreign.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE visits(url TEXT)", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    const auto text = dir / "notes.db";
    {
        std::FILE* file = std::fopen(text.c_str(), "w");
        std::fputs("plain text, no database", file);
        std::fclose(file);
    }
    for (const auto& path : {foreign, text}) {
        SCOPED_TRACE(path);
        const std::string before = bytes_of(path);
        auto opened = GraphStore::open_for_reading(path);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().kind(), StoreError::Kind::NotScanDatabase);
        EXPECT_EQ(opened.error().message(), "not a scan database: " + path.string());
        EXPECT_FALSE(zorvin::store::is_scan_database(path));
        EXPECT_EQ(bytes_of(path), before);
    }
    EXPECT_EQ(directory_names(dir.path()),
              (std::vector<std::string>{"history.sqlite", "notes.db"}));
}

TEST(StoreOpenForReading, ReadsAScanDatabaseWithoutWritingAndCloseReportsItWhole) {
    TempDir dir;
    const auto path = dir / "scan.db";
    {
        auto store = GraphStore::open(path);
        ASSERT_TRUE(store) << store.error().message();
        ASSERT_TRUE(store->save_scan_checkpoint("/root", {}));
        // Closing copies the log back: nothing but the database and its lock stays.
        ASSERT_TRUE(GraphStore::close(std::move(*store)));
    }
    EXPECT_EQ(directory_names(dir.path()),
              (std::vector<std::string>{"scan.db", "scan.db.zorvin.lock"}));
    EXPECT_TRUE(zorvin::store::is_scan_database(path));
    const std::string before = bytes_of(path);
    {
        auto reader = GraphStore::open_for_reading(path);
        ASSERT_TRUE(reader) << reader.error().message();
        auto meta = reader->scan_checkpoint_meta();
        ASSERT_TRUE(meta) << meta.error().message();
        // Two layers: the outer result says the read worked, the inner one that a checkpoint is
        // there.
        ASSERT_TRUE(*meta);
        EXPECT_EQ((*meta)->root, "/root");
        // A store opened for reading refuses writes with an error, and the byte comparison below
        // confirms that nothing reached the file.
        EXPECT_FALSE(reader->save_scan_checkpoint("/other", {}));
    }
    EXPECT_EQ(bytes_of(path), before);
    EXPECT_EQ(directory_names(dir.path()),
              (std::vector<std::string>{"scan.db", "scan.db.zorvin.lock"}));
    // Without its lock file (a copy of the database elsewhere) it is read
    // too, and no lock file is made.
    const auto lock = dir / "scan.db.zorvin.lock";
    ASSERT_TRUE(zorvin::fsops::remove_if_same(lock, *zorvin::fsops::status_no_links(lock)));
    // The temporary store is closed at the end of this statement, before the folder is listed.
    EXPECT_TRUE(GraphStore::open_for_reading(path));
    EXPECT_EQ(directory_names(dir.path()), std::vector<std::string>{"scan.db"});
}

// A lock file is removed only while no store holds it; an open that waited
// on a lock file removed meanwhile locks the name's new file, not the old
// one, so the database stays held by exactly one store.
TEST(StoreOpen, ALockFileRemovedWhileAnOpenWaitsIsOpenedAgain) {
    TempDir dir;
    const auto path = dir / "scan.db";
    const auto lock = dir / "scan.db.zorvin.lock";
    {
        auto store = GraphStore::open(path);
        ASSERT_TRUE(store) << store.error().message();
        GraphStore::remove_lock_file(path);  // held: it stays
        EXPECT_TRUE(zorvin::fsops::exists_no_follow(lock));
    }
    GraphStore::remove_lock_file(path);
    EXPECT_FALSE(zorvin::fsops::exists_no_follow(lock));
    GraphStore::remove_lock_file(path);  // none there: nothing happens

    // The remover's part, by hand: the old lock file held, the opener
    // queued on it, then the old file unlinked and let go.
    const int old_fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(old_fd, 0);
    ASSERT_EQ(::flock(old_fd, LOCK_EX), 0);
    // Written by the opener's thread and read here only after join, so it needs no lock.
    std::optional<std::expected<GraphStore, StoreError>> opened;
    std::thread opener([&] { opened.emplace(GraphStore::open_with_timeout(path, 20s)); });
    // Gives the opener time to queue on the old lock file before its name is removed.
    std::this_thread::sleep_for(300ms);
    // Unlinked while still locked: let go first, the opener could lock the old file while it still
    // had the name, and the unlink would then take away a held lock file.
    ASSERT_EQ(::unlink(lock.c_str()), 0);
    ::close(old_fd);
    opener.join();
    ASSERT_TRUE(opened && *opened) << (opened ? opened->error().message() : "");
    // Opened without O_CREAT, so a missing file fails here instead of being made by the probe.
    const int probe = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(probe, 0) << "the opener holds no lock file at the name";
    // flock belongs to the open file, not the process, so this second descriptor conflicts with
    // the opener's. Had the opener locked the unlinked file, the probe would get the lock.
    EXPECT_NE(::flock(probe, LOCK_EX | LOCK_NB), 0);
    ::close(probe);
}

}  // namespace
