/*
 * Keeps a batch of encoded rows as offsets into one shared text, orders them by key or by key
 * hash, and hands each to a RowWriter. Sorting moves only the row records, so the offsets stay
 * valid until clear() drops the text.
 */
#include "store/encoded_rows.hpp"

namespace zorvin::store {

void EncodedRows::clear() {
    keys_.clear();
    rows_.clear();
    hashed_ = false;
    if (writer_clean_) {
        values_.discard_text();
    } else {
        // A writer not marked clean is replaced whole rather than emptied, and its successor
        // starts out clean.
        values_ = json::Writer();
        writer_clean_ = true;
    }
}

void EncodedRows::sort() {
    std::stable_sort(rows_.begin(), rows_.end(),
                     [this](const Row& a, const Row& b) { return key(a) < key(b); });
}

void EncodedRows::sort_by_key_hash() {
    for (Row& row : rows_)
        row.key_hash = key_hash_of(key(row));
    // From here until clear(), write() passes each stored hash along with its row.
    hashed_ = true;
    std::stable_sort(rows_.begin(), rows_.end(),
                     [](const Row& a, const Row& b) { return a.key_hash < b.key_hash; });
}

std::expected<void, StoreError> EncodedRows::write(RowWriter& writer) const {
    const std::string_view values = values_.text();
    for (const Row& row : rows_) {
        const std::string_view value =
            values.substr(row.value_begin, row.value_end - row.value_begin);
        if (hashed_)
            ZORVIN_TRY_VOID(writer.put(key(row), value, row.key_hash));
        else
            ZORVIN_TRY_VOID(writer.put(key(row), value));
    }
    return {};
}

// Rethrowing is the way to reach the exception's type, so `thrown` must not be null.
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
