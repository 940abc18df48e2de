// Listing a table in key order: the keys sorted first, the values decoded
// into their places on the pool while the calling thread reads on.
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_group.h>

#include <array>
#include <mutex>

#include "store/encoded_rows.hpp"
#include "store/rows.hpp"

namespace zorvin::store {
namespace {

// A group is handed to the pool once it holds this many rows or bytes.
constexpr std::size_t kGroupRows = 2048;
constexpr std::size_t kGroupBytes = 4 << 20;

std::expected<bool, StoreError> step(sqlite::Statement& stmt) {
    auto row = stmt.step();
    if (!row)
        return std::unexpected(database_error(row.error()));
    return *row;
}

// Values read on the calling thread and decoded on the pool, a group at a
// time: while the pool decodes one group the caller fills the other. No
// exception leaves it: one thrown while a group is decoded becomes a failure
// of the group's first place.
class AheadDecoder {
  public:
    explicit AheadDecoder(const PlaceDecoder& decode) : decode_(decode) {}
    AheadDecoder(const AheadDecoder&) = delete;
    AheadDecoder& operator=(const AheadDecoder&) = delete;
    // A group still being decoded is waited for.
    ~AheadDecoder() { wait(); }

    // Copies the value (it lives until the statement steps on); a full
    // group goes to the pool.
    void add(std::size_t place, std::string_view value) {
        Group& group = groups_[filling_];
        group.rows.push_back({place, group.values.size(), value.size()});
        group.values.append(value);
        if (group.rows.size() >= kGroupRows || group.values.size() >= kGroupBytes)
            hand_over();
    }

    // Decodes the rest and waits for every group: the failure of the
    // earliest place, if any.
    std::expected<void, StoreError> finish() {
        wait();
        decode_group(groups_[filling_]);
        if (failure_)
            return std::unexpected(std::move(failure_->second));
        return {};
    }

  private:
    struct Row {
        std::size_t place, offset, size;
    };
    struct Group {
        std::string values;
        std::vector<Row> rows;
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
        groups_[filling_].values.clear();
        groups_[filling_].rows.clear();
    }

    void decode_group(const Group& group) noexcept {
        if (group.rows.empty())
            return;
        try {
            tbb::parallel_for(
                tbb::blocked_range<std::size_t>(0, group.rows.size()),
                [&](const tbb::blocked_range<std::size_t>& range) {
                    for (std::size_t i = range.begin(); i < range.end(); ++i) {
                        const Row& row = group.rows[i];
                        auto done = decode_(
                            row.place, std::string_view(group.values).substr(row.offset, row.size));
                        if (!done)
                            fail(row.place, std::move(done).error());
                    }
                });
        } catch (...) {
            fail(group.rows.front().place, from_exception(std::current_exception()));
        }
    }

    void fail(std::size_t place, StoreError error) {
        const std::lock_guard lock(failure_mutex_);
        if (!failure_ || place < failure_->first)
            failure_.emplace(place, std::move(error));
    }

    void wait() noexcept {
        try {
            pool_.wait();
        } catch (...) {
            // decode_group lets nothing escape.
        }
    }

    const PlaceDecoder& decode_;
    std::array<Group, 2> groups_;
    std::size_t filling_ = 0;
    tbb::task_group pool_;
    std::mutex failure_mutex_;
    std::optional<std::pair<std::size_t, StoreError>> failure_;
};

// For each row in the order `order_by` walks the table, its place in key
// order.
std::expected<std::vector<std::size_t>, StoreError> places_in_key_order(
    sqlite::Connection& db, std::string_view table, const std::string& order_by) {
    KeyOrder keys;
    sqlite::Statement scan =
        ZORVIN_TRY(prepare(db, "SELECT key FROM " + std::string(table) + order_by));
    while (ZORVIN_TRY(step(scan)))
        keys.add(scan.column_bytes(0));
    const std::vector<std::size_t> sorted = keys.sorted();
    std::vector<std::size_t> places(sorted.size());
    for (std::size_t place = 0; place < sorted.size(); ++place)
        places[sorted[place]] = place;
    return places;
}

}  // namespace

std::expected<void, StoreError> decode_in_key_order(
    sqlite::Connection& db, std::string_view table,
    const std::function<void(std::size_t count)>& make_room, const PlaceDecoder& decode) {
    auto txn = sqlite::Transaction::read(db);
    if (!txn)
        return std::unexpected(database_error(txn.error()));
    // Both walks take the table in one order: a compact table in the order
    // it holds its rows (a walk in key order would look each row up by its
    // rowid), a keyed one through its key.
    const std::string order_by =
        layout_of(db, table) == Layout::Compact ? " ORDER BY rowid" : " ORDER BY key";
    const std::vector<std::size_t> places = ZORVIN_TRY(places_in_key_order(db, table, order_by));
    make_room(places.size());
    {
        AheadDecoder decoder(decode);
        sqlite::Statement scan =
            ZORVIN_TRY(prepare(db, "SELECT value FROM " + std::string(table) + order_by));
        // Inside the transaction the walk meets the rows the first one met.
        for (std::size_t number = 0; number < places.size() && ZORVIN_TRY(step(scan)); ++number)
            decoder.add(places[number], scan.column_bytes(0));
        ZORVIN_TRY_VOID(decoder.finish());
    }
    if (auto done = txn->commit(); !done)
        return std::unexpected(database_error(done.error()));
    return {};
}

}  // namespace zorvin::store
