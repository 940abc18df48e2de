// Rows encoded ahead of the thread that writes them. A batch writer's chunks
// are encoded on the worker pool one chunk ahead: while the calling thread
// inserts chunk k inside its transaction, chunk k + 1 is encoded. The rows
// of a chunk are laid end to end in two buffers (keys, values) that are
// reused from chunk to chunk, so a batch costs the memory of two chunks and
// no allocation per row. No exception leaves these helpers: one thrown
// while a chunk is prepared becomes that chunk's failure.
#pragma once

#include <tbb/task_group.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "graph/store/rows.hpp"
#include "zorvin/base/json.hpp"

namespace zorvin::store {

// One chunk's rows: keys and compact JSON values end to end, the rows in
// key order or key hash order (stable either way, so of two rows with one
// key the later still wins).
class EncodedRows {
  public:
    // Drops the rows, keeping the buffers.
    void clear();
    // Appends the row of `record` under the key `append_key(record, keys)`
    // adds to the key buffer; Serialization when the record has no JSON form.
    template <class T, class AppendKey>
    std::expected<void, StoreError> add(const T& record, const AppendKey& append_key);
    // Puts the rows in key order.
    void sort();
    // Puts the rows in order of their keys' hashes, for a compact table:
    // its index inserts then walk the index once, from low to high, and the
    // hashes are computed here, on the thread that prepares the chunk. The
    // rows for which `apart` (asked with each row's place in the order the
    // rows were added) answers true come after all the others, in that order
    // among themselves.
    void sort_by_key_hash(const std::function<bool(std::size_t row)>& apart = {});
    // Inserts every row, in order, through `writer`.
    std::expected<void, StoreError> write(RowWriter& writer) const;

  private:
    struct Row {
        std::size_t key_begin, key_end, value_begin, value_end;
        std::int64_t key_hash = 0;
        bool apart = false;
    };
    std::string_view key(const Row& row) const {
        return std::string_view(keys_).substr(row.key_begin, row.key_end - row.key_begin);
    }

    std::string keys_;
    json::Writer values_;
    std::vector<Row> rows_;
    // Whether each row holds its key's hash (sort_by_key_hash).
    bool hashed_ = false;
    // A failed record leaves the writer inside an open document.
    bool writer_clean_ = true;
};

template <class T, class AppendKey>
std::expected<void, StoreError> EncodedRows::add(const T& record, const AppendKey& append_key) {
    Row row;
    row.value_begin = values_.text().size();
    if (auto written = record::write(values_, record); !written) {
        writer_clean_ = false;
        return std::unexpected(StoreError::serialization(written.error()));
    }
    row.value_end = values_.text().size();
    row.key_begin = keys_.size();
    append_key(record, keys_);
    row.key_end = keys_.size();
    rows_.push_back(row);
    return {};
}

// Encodes the records record_at(begin) .. record_at(end - 1) into `rows`,
// in that order, each under its key.
template <class RecordAt, class AppendKey>
std::expected<void, StoreError> encode_rows(std::size_t begin, std::size_t end,
                                            const RecordAt& record_at, const AppendKey& append_key,
                                            EncodedRows& rows) {
    rows.clear();
    for (std::size_t i = begin; i < end; ++i)
        ZORVIN_TRY_VOID(rows.add(record_at(i), append_key));
    return {};
}

// How many chunks of `chunk_size` hold `records`.
inline std::size_t chunk_count(std::size_t records, std::size_t chunk_size) {
    return (records + chunk_size - 1) / chunk_size;
}

// The message of an exception caught where none may pass.
StoreError from_exception(std::exception_ptr thrown);

// Prepares the chunks 0 .. count - 1 of a batch one ahead of the caller, in
// two slots used in turn. take(k), called for k = 0, 1, ... in order, waits
// for chunk k and starts chunk k + 1 on the pool; the slot of chunk k stays
// the caller's until it takes k + 1. `prepare` runs on a pool thread (the
// first chunk on the caller's), must only read what the batch shares, and
// must leave the slot fit to be prepared again.
template <class Slot>
class PreparedAhead {
  public:
    using Prepare = std::function<std::expected<void, StoreError>(std::size_t chunk, Slot& slot)>;

    PreparedAhead(std::size_t count, Prepare prepare)
        : count_(count), prepare_(std::move(prepare)) {}
    PreparedAhead(const PreparedAhead&) = delete;
    PreparedAhead& operator=(const PreparedAhead&) = delete;
    // A chunk still being prepared is waited for and dropped.
    ~PreparedAhead() { wait(); }

    std::expected<Slot*, StoreError> take(std::size_t chunk) {
        if (chunk == 0)
            run(0);
        else
            wait();
        start(chunk + 1);
        auto& outcome = outcomes_[chunk % 2];
        if (!outcome)
            return std::unexpected(outcome.error());
        return &slots_[chunk % 2];
    }

  private:
    void run(std::size_t chunk) noexcept {
        auto& outcome = outcomes_[chunk % 2];
        try {
            outcome = prepare_(chunk, slots_[chunk % 2]);
        } catch (...) {
            outcome = std::unexpected(from_exception(std::current_exception()));
        }
    }
    void start(std::size_t chunk) noexcept {
        if (chunk >= count_)
            return;
        outcomes_[chunk % 2] = std::unexpected(StoreError::serialization(kNotPrepared));
        try {
            group_.run([this, chunk] { run(chunk); });
            pending_ = true;
        } catch (...) {
            run(chunk);  // the pool took no task: prepare it here
        }
    }
    void wait() noexcept {
        if (!pending_)
            return;
        pending_ = false;
        try {
            group_.wait();
        } catch (...) {
            // run() lets nothing escape; a task that never ran leaves the
            // failure start() put in its place.
        }
    }

    std::size_t count_;
    Prepare prepare_;
    std::array<Slot, 2> slots_;
    static constexpr const char* kNotPrepared = "chunk not prepared";
    std::array<std::expected<void, StoreError>, 2> outcomes_{
        std::unexpected(StoreError::serialization(kNotPrepared)),
        std::unexpected(StoreError::serialization(kNotPrepared))};
    tbb::task_group group_;
    bool pending_ = false;
};

}  // namespace zorvin::store
