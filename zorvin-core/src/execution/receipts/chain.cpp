// The receipt chain: canonical hash, signature, line form and the genesis
// hash every chain links its first receipt to.
#include <array>
#include <utility>

#include "zorvin/base/blake3.hpp"
#include "zorvin/base/hex.hpp"
#include "zorvin/base/json.hpp"
#include "zorvin/base/text.hpp"
#include "zorvin/base/uuid.hpp"
#include "zorvin/execution/receipts.hpp"

namespace zorvin::receipts {
namespace {

// Fixed for the life of the format: every chain ever written starts from its
// hash, so changing it would orphan them all.
constexpr std::string_view kGenesisMarker = "qz-receipts-genesis-v1";
static_assert(kGenesisMarker.size() == 22);

// Looks the value up in the enum's described name table by linear search; a value missing from the
// table gives an empty view, not an error.
template <class E>
std::string_view name_of(E value) {
    for (const auto& [v, name] : record::DescribeEnum<E>::names) {
        if (v == value) {
            return name;
        }
    }
    return {};
}

}  // namespace

// Hashes the marker's 22 bytes, without a terminator, and returns the digest as hex, the same form
// receipt_hash takes, so a first receipt links like any later one.
std::string genesis_prev_hash() {
    blake3::Hasher hasher;
    hasher.update(kGenesisMarker);
    const blake3::Digest digest = hasher.finalize();
    return hex::encode(digest);
}

// Builds a JSON object of eleven string members and hashes its text with BLAKE3. Signing and
// verification both go through here, so a change to a key, its order or a value's spelling makes
// existing receipts fail verification.
std::expected<std::array<std::uint8_t, 32>, ReceiptError> SignedReceipt::canonical_hash() const {
    // Keys in ascending byte order; receipt_hash and signature stay out, so
    // the hash can be taken before either is known.
    const std::array<std::pair<std::string_view, std::string_view>, 11> members{{
        {"inputs_hash", inputs_hash},
        {"key_id", key_id},
        {"op_id", op_id},
        {"op_type", name_of(op_type)},
        {"outputs_hash", outputs_hash},
        {"plan_id", plan_id},
        {"prev_receipt_hash", prev_receipt_hash},
        {"receipt_id", receipt_id},
        {"schema_version", schema_version},
        {"status", name_of(status)},
        {"timestamp_utc", timestamp_utc},
    }};
    json::Writer writer;
    writer.begin_object();
    for (const auto& [key, value] : members) {
        writer.key(key);
        writer.string(value);
    }
    writer.end_object();
    blake3::Hasher hasher;
    hasher.update(writer.text());
    return hasher.finalize();
}

std::expected<std::string, ReceiptError> SignedReceipt::to_jsonl() const {
    return ZORVIN_TRY_MAP(record::to_json(*this), [](const record::Error& e) {
        return ReceiptError::canonicalization("jsonl serialize: " + e.message());
    });
}

// Surrounding white space, such as the line's newline, is trimmed before parsing. Only the form is
// checked here; hash and signature are checked by ReceiptSigner::signed_this and
// KnownKeys::signed_by_known.
std::expected<SignedReceipt, ReceiptError> SignedReceipt::from_jsonl(std::string_view line) {
    return ZORVIN_TRY_MAP(record::from_json<SignedReceipt>(text::trim_white_space(line)),
                          [](const record::Error& e) {
                              return ReceiptError::canonicalization("jsonl parse: " + e.message());
                          });
}

// Fills in a receipt, signs it and moves the chain's head to it. Nothing is stored here: the
// caller gets the receipt back with the head already advanced.
std::expected<SignedReceipt, ReceiptError> ReceiptChain::append_at(ReceiptOp op,
                                                                   const ReceiptSigner& signer,
                                                                   timefmt::UtcInstant at) {
    SignedReceipt receipt;
    receipt.schema_version = std::string(kReceiptSchemaVersion);
    receipt.receipt_id = uuid::new_v4();
    receipt.op_type = op.op_type;
    receipt.op_id = std::move(op.op_id);
    receipt.plan_id = std::move(op.plan_id);
    receipt.timestamp_utc = timefmt::format_rfc3339_micros(at);
    receipt.inputs_hash = std::move(op.inputs_hash);
    receipt.outputs_hash = std::move(op.outputs_hash);
    receipt.status = op.status;
    // An empty head means this is the chain's first receipt, which links to the genesis hash.
    receipt.prev_receipt_hash = last_receipt_hash ? *last_receipt_hash : genesis_prev_hash();
    receipt.key_id = signer.key_id();

    // All eleven hashed fields, key_id and the previous hash included, must be set by now. The
    // signature covers the raw 32 digest bytes, not their hex text.
    const auto digest = ZORVIN_TRY(receipt.canonical_hash());
    const auto signature = ZORVIN_TRY(signer.sign(digest));
    receipt.receipt_hash = hex::encode(digest);
    receipt.signature = hex::encode(signature);
    // The head moves only after hashing and signing succeed, so after a failure the next receipt
    // still links to the last good one.
    last_receipt_hash = receipt.receipt_hash;
    return receipt;
}

}  // namespace zorvin::receipts
