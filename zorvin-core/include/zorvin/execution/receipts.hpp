// Signed receipts: every step that execution and rollback take on the user's
// files is recorded as one receipt, hashed with BLAKE3 over a canonical form,
// linked to the receipt before it and signed with the user's Ed25519 key.
//
// - chain: `SignedReceipt` and its line form, `ReceiptChain::append_at`, the
//   genesis hash every chain starts from;
// - keys: where the key file is found (`KeyConfig::resolve`, environment
//   passed in), its format (`KeyFile`), its checks and `ReceiptSigner`.
//
// The system only reads key files, never makes one (the tests write one from
// a fixed seed, tests/support/signing_key.hpp). The seed is never logged,
// shown or kept beyond the signer, and every buffer that held it is wiped.
// Writing the receipts file is the executor's receipt context's job.
// tests/tools/verify_receipts.py checks a receipts file without this code
// (members and their order, canonical hash, signature, key id, links): a
// change to the format is a change there too.
//
// All functions are synchronous; a ReceiptChain or ReceiptSigner is used by
// one thread at a time. A ReceiptSigner cannot be copied (it owns the key).
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zorvin/base/record.hpp"
#include "zorvin/base/timefmt.hpp"

namespace zorvin::receipts {

// The error of the signing key, the receipt chain and the receipts file.
class ReceiptError {
  public:
    enum class Kind {
        KeyNotFound,
        KeyUnreadable,
        KeyMalformed,
        SigningFailed,
        Canonicalization,
        Write
    };

    static ReceiptError key_not_found(std::string text) {
        return {Kind::KeyNotFound, std::move(text)};
    }
    static ReceiptError key_unreadable(std::string text) {
        return {Kind::KeyUnreadable, std::move(text)};
    }
    static ReceiptError key_malformed(std::string text) {
        return {Kind::KeyMalformed, std::move(text)};
    }
    static ReceiptError signing_failed(std::string text) {
        return {Kind::SigningFailed, std::move(text)};
    }
    static ReceiptError canonicalization(std::string text) {
        return {Kind::Canonicalization, std::move(text)};
    }
    static ReceiptError write(std::string text) { return {Kind::Write, std::move(text)}; }

    Kind kind() const { return kind_; }
    const std::string& text() const { return text_; }
    // "signing key file not found: ...", "receipt write failed: ...", ...
    std::string message() const;

  private:
    ReceiptError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

    Kind kind_;
    std::string text_;
};

// ---------------------------------------------------------------------------
// Keys

// The environment the key file is looked up in; tests pass their own.
struct KeyEnvironment {
    std::optional<std::string> signing_key_file;  // QZ_SIGNING_KEY_FILE
    std::optional<std::string> xdg_config_home;   // XDG_CONFIG_HOME
    std::optional<std::string> home;              // HOME

    // The three variables of this process.
    static KeyEnvironment from_process();
};

inline constexpr std::string_view kSigningKeyFileVariable = "QZ_SIGNING_KEY_FILE";

struct KeyConfig {
    std::filesystem::path path;

    // QZ_SIGNING_KEY_FILE when set (empty: KeyNotFound), else
    // $XDG_CONFIG_HOME/quillmoor-zorvin/signing_key.json when that is set and
    // not empty, else $HOME/.config/quillmoor-zorvin/signing_key.json. Looks
    // at no file.
    static std::expected<KeyConfig, ReceiptError> resolve(const KeyEnvironment& env);
};

// The key file's content. Wipes the two key texts when destroyed.
struct KeyFile {
    std::string private_key;
    std::string public_key;
    std::string key_id;
    std::string created_at;
    std::string algorithm;

    KeyFile() = default;
    KeyFile(const KeyFile&) = default;
    KeyFile(KeyFile&&) = default;
    KeyFile& operator=(const KeyFile&) = default;
    KeyFile& operator=(KeyFile&&) = default;
    ~KeyFile();

    // Parsed and validated, or KeyMalformed ("invalid key JSON: ...", or the
    // validation's text). No text carries a value or a key name from the
    // bytes, which may be the seed itself.
    static std::expected<KeyFile, ReceiptError> from_json_bytes(std::string_view bytes);
    // algorithm "Ed25519"; private_key (the seed) and public_key 32 bytes of
    // hex each; public_key the one the seed gives; key_id derive_key_id of
    // it. created_at is not checked. KeyMalformed naming the first fault.
    std::expected<void, ReceiptError> validate() const;
};

struct SignedReceipt;

// 32 bytes that are wiped when they go out of scope.
class SecretBytes {
  public:
    SecretBytes() = default;
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    ~SecretBytes();

    std::array<std::uint8_t, 32>& bytes() { return bytes_; }
    const std::array<std::uint8_t, 32>& bytes() const { return bytes_; }

  private:
    std::array<std::uint8_t, 32> bytes_{};
};

// Exactly 32 bytes from hexadecimal text (either case), or KeyMalformed
// "{field} is not valid hex: ..." / "{field} must be 32 bytes, got N". The
// result is written into `out`, which wipes itself.
std::expected<void, ReceiptError> decode_hex_key(std::string_view text, std::string_view field,
                                                 SecretBytes& out);

// The first 16 lower-case hex digits of SHA-256 of the public key.
std::string derive_key_id(const std::array<std::uint8_t, 32>& public_key);

// The Ed25519 key that signs receipts. Holds libsodium's 64-byte secret key
// (seed and public key), wiped on destruction; never copied.
class ReceiptSigner {
  public:
    // Loads and checks the key file at `config.path`:
    // - KeyNotFound (the path) when it has no status;
    // - KeyUnreadable when it is a symbolic link, a folder, a pipe or a
    //   device (opened non-blocking, never followed or waited on; type and
    //   mode from the opened descriptor), when its group or others may read
    //   or write it (with the chmod 600 that fixes it), when it is over
    //   64 KiB, or when it cannot be read;
    // - KeyMalformed for content that does not pass the checks.
    static std::expected<ReceiptSigner, ReceiptError> load(const KeyConfig& config);

    // A signer from a seed already in memory (the key file's content).
    static std::expected<ReceiptSigner, ReceiptError> from_key_file(const KeyFile& file);

    ReceiptSigner(ReceiptSigner&& other) noexcept;
    ReceiptSigner& operator=(ReceiptSigner&& other) noexcept;
    ReceiptSigner(const ReceiptSigner&) = delete;
    ReceiptSigner& operator=(const ReceiptSigner&) = delete;
    ~ReceiptSigner();

    const std::string& key_id() const { return key_id_; }
    // The 64-byte Ed25519 signature of `message`.
    std::expected<std::array<std::uint8_t, 64>, ReceiptError> sign(
        std::span<const std::uint8_t> message) const;
    // Whether `receipt` was signed with this key: its key_id is this
    // signer's, its receipt_hash is the canonical hash of its members and its
    // signature verifies against this key's public half. A receipt edited in
    // any member, or signed with another key, is not.
    bool signed_this(const SignedReceipt& receipt) const;
    // The public half of the key.
    std::array<std::uint8_t, 32> public_key() const;

  private:
    ReceiptSigner() = default;
    void wipe();

    std::string key_id_;
    std::array<std::uint8_t, 64> secret_key_{};
};

// A public key this app has signed receipts with, as its data folder keeps
// it, so receipts signed before the key file was replaced still prove what
// they record. One compact line of the known-keys file each.
struct KnownKey {
    std::string key_id;
    std::string public_key;     // 64 lower-case hex digits
    std::string first_used_at;  // RFC 3339, when the app first signed with it
};

// The known keys read back: only lines whose key_id is derive_key_id of their
// 32-byte public key count (KeyMalformed "known key line N: …" otherwise).
class KnownKeys {
  public:
    static std::expected<KnownKeys, ReceiptError> from_lines(std::span<const KnownKey> lines);

    bool holds(std::string_view key_id) const;
    // Whether `receipt` is signed by the known key its key_id names (the
    // canonical hash and the signature checked as signed_this does).
    bool signed_by_known(const SignedReceipt& receipt) const;
    void add(std::string key_id, const std::array<std::uint8_t, 32>& public_key);

  private:
    std::vector<std::pair<std::string, std::array<std::uint8_t, 32>>> keys_;
};

// The known-keys line for `signer`, first used at `at`.
KnownKey known_key_of(const ReceiptSigner& signer, timefmt::UtcInstant at);

// ---------------------------------------------------------------------------
// Chain

enum class ReceiptOpType { Execute, Rollback, Scan, Plan, Offload, Purge };
enum class ReceiptStatus { Complete, Failed, RolledBack, Pending };

inline constexpr std::string_view kReceiptSchemaVersion = "qz-receipts/1";

struct SignedReceipt {
    std::string schema_version;
    std::string receipt_id;
    ReceiptOpType op_type = ReceiptOpType::Execute;
    std::string op_id;
    std::string plan_id;
    std::string timestamp_utc;
    std::string inputs_hash;
    std::string outputs_hash;
    ReceiptStatus status = ReceiptStatus::Pending;
    std::string prev_receipt_hash;
    std::string receipt_hash;
    std::string key_id;
    std::string signature;

    // BLAKE3 of the canonical form: the eleven members other than
    // receipt_hash and signature, keys in byte order, compact. receipt_hash
    // is its hex, signature the Ed25519 signature of its 32 bytes in hex.
    std::expected<std::array<std::uint8_t, 32>, ReceiptError> canonical_hash() const;
    // The stored line: all thirteen members in declaration order, compact,
    // without a line terminator.
    std::expected<std::string, ReceiptError> to_jsonl() const;
    // One line back (white space around it allowed); Canonicalization
    // "jsonl parse: ..." on any fault. Nothing but the form is checked.
    static std::expected<SignedReceipt, ReceiptError> from_jsonl(std::string_view line);

    friend bool operator==(const SignedReceipt&, const SignedReceipt&) = default;
};

struct ReceiptOp {
    ReceiptOpType op_type = ReceiptOpType::Execute;
    std::string op_id;
    std::string plan_id;
    std::string inputs_hash;
    std::string outputs_hash;
    ReceiptStatus status = ReceiptStatus::Pending;
};

struct ReceiptChain {
    // The receipt the next one links to; absent: the genesis hash.
    std::optional<std::string> last_receipt_hash;

    // Builds, hashes and signs the next receipt at `at` (a new random
    // receipt_id, the time in RFC 3339 with microseconds); on success the
    // chain has moved on to it, on failure it is unchanged.
    std::expected<SignedReceipt, ReceiptError> append_at(ReceiptOp op, const ReceiptSigner& signer,
                                                         timefmt::UtcInstant at);
};

// BLAKE3 of the chains' fixed 22-byte marker "qz-receipts-genesis-v1", as 64
// lower-case hex digits. Fixed for the life of the format.
std::string genesis_prev_hash();

}  // namespace zorvin::receipts

template <>
struct zorvin::record::DescribeEnum<zorvin::receipts::ReceiptOpType> {
    using T = receipts::ReceiptOpType;
    static constexpr std::array<std::pair<T, std::string_view>, 6> names{{
        {T::Execute, "execute"},
        {T::Rollback, "rollback"},
        {T::Scan, "scan"},
        {T::Plan, "plan"},
        {T::Offload, "offload"},
        {T::Purge, "purge"},
    }};
};

template <>
struct zorvin::record::DescribeEnum<zorvin::receipts::ReceiptStatus> {
    using S = receipts::ReceiptStatus;
    static constexpr std::array<std::pair<S, std::string_view>, 4> names{{
        {S::Complete, "Complete"},
        {S::Failed, "Failed"},
        {S::RolledBack, "RolledBack"},
        {S::Pending, "Pending"},
    }};
};

template <>
struct zorvin::record::Describe<zorvin::receipts::SignedReceipt> {
    using R = receipts::SignedReceipt;
    static constexpr std::string_view name = "SignedReceipt";
    static constexpr auto fields = std::make_tuple(
        field("schema_version", &R::schema_version), field("receipt_id", &R::receipt_id),
        field("op_type", &R::op_type), field("op_id", &R::op_id), field("plan_id", &R::plan_id),
        field("timestamp_utc", &R::timestamp_utc), field("inputs_hash", &R::inputs_hash),
        field("outputs_hash", &R::outputs_hash), field("status", &R::status),
        field("prev_receipt_hash", &R::prev_receipt_hash), field("receipt_hash", &R::receipt_hash),
        field("key_id", &R::key_id), field("signature", &R::signature));
};

template <>
struct zorvin::record::Describe<zorvin::receipts::KnownKey> {
    using K = receipts::KnownKey;
    static constexpr std::string_view name = "KnownKey";
    static constexpr auto fields =
        std::make_tuple(field("key_id", &K::key_id), field("public_key", &K::public_key),
                        field("first_used_at", &K::first_used_at));
};

template <>
struct zorvin::record::Describe<zorvin::receipts::KeyFile> {
    using K = receipts::KeyFile;
    static constexpr std::string_view name = "KeyFile";
    static constexpr auto fields =
        std::make_tuple(field("private_key", &K::private_key), field("public_key", &K::public_key),
                        field("key_id", &K::key_id), field("created_at", &K::created_at),
                        field("algorithm", &K::algorithm));
};
