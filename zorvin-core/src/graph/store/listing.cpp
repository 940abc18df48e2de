// Walking a table once: the rows read on the calling thread, their values
// decoded on the pool meanwhile, their keys kept for the key order.
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_group.h>

#include <array>
#include <mutex>

#include "graph/store/encoded_rows.hpp"
#include "graph/store/rows.hpp"

namespace zorvin::store {
namespace {

// A group is handed to the pool once it holds this many rows or bytes.
constexpr std::size_t kGroupRows = 2048;
constexpr std::size_t kGroupBytes = 4 << 20;

// Rows read on the calling thread and decoded on the pool, a group at a
// time: while the pool decodes one group the caller fills the other. No
// exception leaves it: one thrown while a group is decoded becomes a failure
// of the group's first row.
class AheadDecoder {
  public:
    explicit AheadDecoder(const RowDecoder& decode) : decode_(decode) {}
    AheadDecoder(const AheadDecoder&) = delete;
    AheadDecoder& operator=(const AheadDecoder&) = delete;
    // A group still being decoded is waited for.
    ~AheadDecoder() { wait(); }

    // Copies the row (it lives until the statement steps on); a full group
    // goes to the pool.
    void add(std::size_t number, std::string_view key, std::string_view value) {
        Group& group = groups_[filling_];
        group.rows.push_back({number, group.bytes.size(), key.size(), value.size()});
        group.bytes.append(key);
        group.bytes.append(value);
        if (group.rows.size() >= kGroupRows || group.bytes.size() >= kGroupBytes)
            hand_over();
    }

    // Decodes the rest and waits for every group: the failure of the row
    // first in key order (of equal keys, the one read first), if any.
    std::expected<void, StoreError> finish() {
        wait();
        decode_group(groups_[filling_]);
        if (failure_)
            return std::unexpected(std::move(failure_->error));
        return {};
    }

  private:
    struct Row {
        std::size_t number, offset, key_size, value_size;
    };
    struct Group {
        std::string bytes;  // each row's key, then its value
        std::vector<Row> rows;

        std::string_view key(const Row& row) const {
            return std::string_view(bytes).substr(row.offset, row.key_size);
        }
        std::string_view value(const Row& row) const {
            return std::string_view(bytes).substr(row.offset + row.key_size, row.value_size);
        }
    };
    struct Failure {
        std::string key;
        std::size_t number;
        StoreError error;
    };

    void hand_over() {
        wait();
        Group& full = groups_[filling_];
        try {
            pool_.run([this, &full] { decode_group(full); });
        } catch (...) {
            decode_group(full);  // the pool took no task: decode it here
        }
        filling_ ^= 1;
        groups_[filling_].bytes.clear();
        groups_[filling_].rows.clear();
    }

    void decode_group(const Group& group) noexcept {
        if (group.rows.empty())
            return;
        try {
            tbb::parallel_for(tbb::blocked_range<std::size_t>(0, group.rows.size()),
                              [&](const tbb::blocked_range<std::size_t>& range) {
                                  for (std::size_t i = range.begin(); i < range.end(); ++i) {
                                      const Row& row = group.rows[i];
                                      auto done = decode_(row.number, group.value(row));
                                      if (!done)
                                          fail(group, row, std::move(done).error());
                                  }
                              });
        } catch (...) {
            fail(group, group.rows.front(), from_exception(std::current_exception()));
        }
    }

    void fail(const Group& group, const Row& row, StoreError error) {
        const std::string_view key = group.key(row);
        const std::lock_guard lock(failure_mutex_);
        if (!failure_ || key < failure_->key ||
            (key == failure_->key && row.number < failure_->number))
            failure_.emplace(Failure{std::string(key), row.number, std::move(error)});
    }

    void wait() noexcept {
        try {
            pool_.wait();
        } catch (...) {
            // decode_group lets nothing escape.
        }
    }

    const RowDecoder& decode_;
    std::array<Group, 2> groups_;
    std::size_t filling_ = 0;
    tbb::task_group pool_;
    std::mutex failure_mutex_;
    std::optional<Failure> failure_;
};

std::expected<std::size_t, StoreError> row_count(sqlite::Connection& db, std::string_view table) {
    sqlite::Statement count = ZORVIN_TRY(prepare(db, "SELECT count(*) FROM " + std::string(table)));
    ZORVIN_TRY(step(count));
    return static_cast<std::size_t>(count.column_int(0));
}

}  // namespace

std::expected<std::vector<std::size_t>, StoreError> decode_rows(
    sqlite::Connection& db, std::string_view table,
    const std::function<void(std::size_t count)>& make_room, const RowDecoder& decode) {
    auto txn = sqlite::Transaction::read(db);
    if (!txn)
        return std::unexpected(database_error(txn.error()));
    // The count reads the smallest index, not the rows.
    const std::size_t count = ZORVIN_TRY(row_count(db, table));
    make_room(count);
    KeyOrder keys;
    {
        AheadDecoder decoder(decode);
        // In the order the table holds its rows, whatever its layout: a walk
        // by a key index looks each row up by its rowid (a third of a second
        // for 100,000 decisions), and the keys are put in order here anyway.
        sqlite::Statement walk =
            ZORVIN_TRY(prepare(db, "SELECT key, value FROM " + std::string(table)));
        while (keys.size() < count && ZORVIN_TRY(step(walk))) {
            const std::string_view key = walk.column_bytes(0);
            decoder.add(keys.size(), key, walk.column_bytes(1));
            keys.add(key);
        }
        ZORVIN_TRY_VOID(decoder.finish());
    }
    // Inside the transaction the walk meets the rows counted, no fewer.
    if (keys.size() != count)
        return std::unexpected(database_error({SQLITE_CORRUPT, sqlite3_errstr(SQLITE_CORRUPT)}));
    if (auto done = txn->commit(); !done)
        return std::unexpected(database_error(done.error()));
    return keys.sorted();
}

}  // namespace zorvin::store
