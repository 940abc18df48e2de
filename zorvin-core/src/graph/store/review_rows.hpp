// What the other writers do to the review queue table before they write.
#pragma once

#include <expected>

#include "graph/store/database.hpp"

namespace zorvin::store {

// Removes every review row, in a transaction of its own, unless there is
// none: they were built from what the caller is about to change.
std::expected<void, StoreError> forget_review_rows(sqlite::Connection& db);

}  // namespace zorvin::store
