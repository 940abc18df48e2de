#include "store/encoded_rows.hpp"

namespace zorvin::store {

void EncodedRows::clear() {
    keys_.clear();
    rows_.clear();
    if (writer_clean_) {
        values_.discard_text();
    } else {
        values_ = json::Writer();
        writer_clean_ = true;
    }
}

void EncodedRows::sort() {
    std::stable_sort(rows_.begin(), rows_.end(),
                     [this](const Row& a, const Row& b) { return key(a) < key(b); });
}

std::expected<void, StoreError> EncodedRows::write(RowWriter& writer) const {
    const std::string_view values = values_.text();
    for (const Row& row : rows_)
        ZORVIN_TRY_VOID(
            writer.put(key(row), values.substr(row.value_begin, row.value_end - row.value_begin)));
    return {};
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
