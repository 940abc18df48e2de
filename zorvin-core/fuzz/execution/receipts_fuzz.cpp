// The receipts file as a rollback reads it to continue its chain, each line
// read back on its own, and the signing key file. Each line that reads must
// write out the same and read back equal; a resumed chain must keep the old
// bytes and link its next receipt to the last line. Each line is also checked
// the way a verifier outside the system would (hash, link, signature): one
// that passes can only be a receipt the seeds' key signed, so its members
// must be that receipt's, or the canonical form lets two receipts share a hash.
#include <sodium.h>

#include <cctype>

#include "driver.hpp"
#include "support/signing_key.hpp"
#include "zorvin/base/hex.hpp"
#include "zorvin/execution/journal.hpp"

namespace zorvin::fuzz {
namespace {

using receipts::ReceiptOpType;
using receipts::ReceiptStatus;
using receipts::SignedReceipt;

const testing::TestKey& key() {
    static const testing::TestKey made = testing::test_key();
    return made;
}

const std::filesystem::path& key_path() {
    static const std::filesystem::path path = [] {
        const std::filesystem::path p = scratch_path("signing_key.json");
        testing::write_key_file(p);
        return p;
    }();
    return path;
}

// A receipt with fixed members (append_at would draw a new identifier), hashed
// and signed like every other.
SignedReceipt make_receipt(const receipts::ReceiptSigner& signer, std::string id,
                           ReceiptOpType op_type, ReceiptStatus status, std::string prev,
                           std::string inputs_hash, std::string outputs_hash) {
    SignedReceipt r;
    r.schema_version = std::string(receipts::kReceiptSchemaVersion);
    r.receipt_id = std::move(id);
    r.op_type = op_type;
    r.op_id = "quarantine:r1:0";
    r.plan_id = "3f1c2a9e-6b0d-4c55-9a7e-2d8f1b6c4e00";
    r.timestamp_utc = "2025-03-01T09:30:12.345678Z";
    r.inputs_hash = std::move(inputs_hash);
    r.outputs_hash = std::move(outputs_hash);
    r.status = status;
    r.prev_receipt_hash = std::move(prev);
    r.key_id = signer.key_id();
    const auto digest = r.canonical_hash().value();
    r.receipt_hash = hex::encode(digest);
    r.signature = hex::encode(signer.sign(digest).value());
    return r;
}

// The chain the seeds hold: an executed quarantine and its rollback, made once
// (the regressions are replayed before the seeds are asked for).
const std::vector<SignedReceipt>& seed_chain() {
    static const std::vector<SignedReceipt> chain = [] {
        const auto file = receipts::KeyFile::from_json_bytes(testing::key_file_json(key())).value();
        const auto signer = receipts::ReceiptSigner::from_key_file(file).value();
        const std::string hash(64, 'c');
        std::vector<SignedReceipt> out;
        out.push_back(make_receipt(signer, "0b5e7d4c-1a2b-4c3d-8e9f-0a1b2c3d4e5f",
                                   ReceiptOpType::Execute, ReceiptStatus::Pending,
                                   receipts::genesis_prev_hash(), hash, ""));
        out.push_back(make_receipt(signer, "1c6f8e5d-2b3c-4d4e-9f0a-1b2c3d4e5f60",
                                   ReceiptOpType::Execute, ReceiptStatus::Complete,
                                   out.back().receipt_hash, hash, hash));
        out.push_back(make_receipt(signer, "2d709f6e-3c4d-4e5f-a01b-2c3d4e5f6071",
                                   ReceiptOpType::Rollback, ReceiptStatus::RolledBack,
                                   out.back().receipt_hash, hash, ""));
        return out;
    }();
    return chain;
}

const SignedReceipt* seed_with_hash(const std::string& hash) {
    for (const SignedReceipt& r : seed_chain())
        if (r.receipt_hash == hash)
            return &r;
    return nullptr;
}

// The members the canonical hash covers are all but these two.
bool same_signed_members(SignedReceipt a, SignedReceipt b) {
    a.receipt_hash = b.receipt_hash;
    a.signature = b.signature;
    return a == b;
}

// Hash, signature against the seeds' key, and link to `prev`.
bool verifies(const SignedReceipt& r, const std::string& prev) {
    const auto digest = r.canonical_hash();
    if (!digest || r.receipt_hash != hex::encode(*digest) || r.prev_receipt_hash != prev)
        return false;
    const auto signature = hex::decode(r.signature);
    const auto public_key = hex::decode(key().public_hex).value();
    return signature && signature->size() == crypto_sign_BYTES &&
           crypto_sign_verify_detached(signature->data(), digest->data(), digest->size(),
                                       public_key.data()) == 0;
}

std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        lines.push_back(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    return lines;
}

void read_each_line(std::string_view input) {
    std::string prev = receipts::genesis_prev_hash();
    for (const std::string_view line : lines_of(input)) {
        auto receipt = SignedReceipt::from_jsonl(line);
        if (!receipt)
            continue;
        auto written = receipt->to_jsonl();
        require(written.has_value(), "a receipt that reads does not write");
        auto again = SignedReceipt::from_jsonl(*written);
        require(again && *again == *receipt, "a receipt written out reads back different");
        require(again->to_jsonl().value_or("") == *written, "a receipt line is not a fixed point");
        if (verifies(*receipt, prev)) {
            const SignedReceipt* seed = seed_with_hash(receipt->receipt_hash);
            require(seed != nullptr && same_signed_members(*receipt, *seed),
                    "a receipt verifies with members no signed receipt has");
        }
        prev = receipt->receipt_hash;
    }
}

void resume_and_emit(std::string_view input) {
    const auto journal = scratch_path("input.json");
    const auto receipts_file = input_file(input, "receipts.jsonl");
    require(executor::receipt_path_for_journal(journal) == receipts_file,
            "the receipts file is not where the journal's is looked for");
    auto context =
        executor::ReceiptContext::resume_from_env_for(journal, testing::key_env(key_path()));
    if (!context)
        return;
    const std::string prev =
        context->chain().last_receipt_hash.value_or(receipts::genesis_prev_hash());
    auto receipt =
        context->emit(ReceiptOpType::Rollback, "op", "plan", "", "", ReceiptStatus::RolledBack);
    require(receipt.has_value(), "a resumed chain cannot emit");
    require(receipt->prev_receipt_hash == prev, "the next receipt does not link to the last");
    // A torn last line (no line feed after it) is a write a crash cut short:
    // it is dropped before the next receipt, and every whole line stays.
    const std::size_t last_feed = input.rfind('\n');
    const std::string_view kept =
        input.substr(0, last_feed == std::string_view::npos ? 0 : last_feed + 1);
    require(read_bytes(receipts_file).starts_with(kept),
            "emitting after a read receipts file changed its old bytes");
    auto resumed =
        executor::ReceiptContext::resume_from_env_for(journal, testing::key_env(key_path()));
    require(resumed && resumed->chain().last_receipt_hash == receipt->receipt_hash,
            "a receipts file does not resume after the receipt just emitted");
}

// A key file is read for its seed: a refusal names what is wrong, never any
// of the file's text. Every run of 16 or more hexadecimal digits stands for
// a seed here; the messages' own texts hold no such run.
void key_file_refusal_quotes_nothing(std::string_view input) {
    const auto file = receipts::KeyFile::from_json_bytes(input);
    if (file)
        return;
    const std::string message = file.error().message();
    constexpr std::size_t kRun = 16;
    std::size_t run = 0;
    for (std::size_t i = 0; i < input.size(); ++i) {
        run = std::isxdigit(static_cast<unsigned char>(input[i])) ? run + 1 : 0;
        if (run >= kRun) {
            require(message.find(input.substr(i + 1 - kRun, kRun)) == std::string::npos,
                    "a key file's refusal quotes the file's text");
        }
    }
}

}  // namespace

std::vector<std::string> seeds() {
    const std::string a = seed_chain()[0].to_jsonl().value();
    const std::string b = seed_chain()[1].to_jsonl().value();
    const std::string c = seed_chain()[2].to_jsonl().value();
    return {
        a + "\n" + b + "\n" + c + "\n",
        // Line ends and blank lines a hand edit might leave.
        a + "\r\n\r\n  " + b + "  \n\n" + c,
        "",
        testing::key_file_json(key()),
        // The seed alone, as a bare JSON string.
        "\"" + key().private_hex + "\"",
    };
}

void feed(std::string_view input) {
    key_file_refusal_quotes_nothing(input);
    read_each_line(input);
    resume_and_emit(input);
}

}  // namespace zorvin::fuzz
