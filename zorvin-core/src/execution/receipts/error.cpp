/*
 * Turns a receipt error into one line of text: a fixed prefix chosen by its kind, then the stored
 * detail. A kind outside the listed cases falls past the switch and yields the detail alone.
 */
#include "zorvin/execution/receipts.hpp"

namespace zorvin::receipts {

std::string ReceiptError::message() const {
    switch (kind_) {
        case Kind::KeyNotFound:
            return "signing key file not found: " + text_;
        case Kind::KeyUnreadable:
            return "signing key could not be read: " + text_;
        case Kind::KeyMalformed:
            return "signing key is malformed: " + text_;
        case Kind::SigningFailed:
            return "signing failed: " + text_;
        case Kind::Canonicalization:
            return "receipt canonicalization failed: " + text_;
        case Kind::Write:
            return "receipt write failed: " + text_;
    }
    return text_;
}

}  // namespace zorvin::receipts
