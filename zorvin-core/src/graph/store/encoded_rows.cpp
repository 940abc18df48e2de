/*
 * Sorting moves only the Row records; the key and value bytes stay where add() laid them, and
 * write() cuts them out again by their offsets.
 */
#include "graph/store/encoded_rows.hpp"

namespace zorvin::store {

void EncodedRows::clear() {
    keys_.clear();
    rows_.clear();
    // Rows added next hold no hash yet: left true, write() would pass their initial 0 as the key's
    // hash.
    hashed_ = false;
    if (writer_clean_) {
        values_.discard_text();
    } else {
        // Dropping the text alone would keep the half-written document's nesting, and the next
        // records would be written inside it.
        values_ = json::Writer();
        writer_clean_ = true;
    }
}

void EncodedRows::sort() {
    std::stable_sort(rows_.begin(), rows_.end(),
                     [this](const Row& a, const Row& b) { return key(a) < key(b); });
}

void EncodedRows::sort_by_key_hash(const std::function<bool(std::size_t row)>& apart) {
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        rows_[i].key_hash = key_hash_of(key(rows_[i]));
        // Asked before the sort, while i is still the place the row was added at.
        rows_[i].apart = apart && apart(i);
    }
    hashed_ = true;
    std::stable_sort(rows_.begin(), rows_.end(), [](const Row& a, const Row& b) {
        // With hashes 5 (apart), 9 and 7 the order becomes 7, 9, 5.
        return a.apart != b.apart ? b.apart : a.key_hash < b.key_hash;
    });
}

std::expected<void, StoreError> EncodedRows::write(RowWriter& writer) const {
    const std::string_view values = values_.text();
    return writer.put_all(rows_.size(), [&](std::size_t i) -> RowText {
        const Row& row = rows_[i];
        return {key(row), values.substr(row.value_begin, row.value_end - row.value_begin),
                hashed_ ? std::optional<std::int64_t>(row.key_hash) : std::nullopt};
    });
}

StoreError from_exception(std::exception_ptr thrown) {
    try {
        std::rethrow_exception(thrown);
    } catch (const std::exception& error) {
        return StoreError::serialization(error.what());
    } catch (...) {
        return StoreError::serialization("unknown failure while encoding");
    }
}

}  // namespace zorvin::store
