// The signing key file: where it is, what it must hold, and the signer made
// from it. The seed passes through as few buffers as possible and each of
// them is wiped before it is freed; no message ever carries key material.
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/sodium_init.hpp"
#include "base/unique_fd.hpp"
#include "zorvin/base/fsops.hpp"
#include "zorvin/base/hex.hpp"
#include "zorvin/base/os_error.hpp"
#include "zorvin/base/paths.hpp"
#include "zorvin/execution/receipts.hpp"

namespace zorvin::receipts {
namespace {

constexpr std::string_view kAlgorithm = "Ed25519";
constexpr std::size_t kMaxKeyFileBytes = 64 * 1024;

void wipe(std::string& text) {
    if (!text.empty()) {
        sodium_memzero(text.data(), text.size());
    }
    text.clear();
}

std::optional<std::string> variable(const char* name) {
    if (const char* value = std::getenv(name)) {
        return std::string(value);
    }
    return std::nullopt;
}

// Wipes the bytes it holds when it goes out of scope.
struct WipedString {
    std::string text;
    ~WipedString() { wipe(text); }
};

// Why the key file was not read: an errno, or a text of its own.
struct KeyReadFault {
    int errnum = 0;
    std::string text;
};

// The key file opened for reading by the system's one reader of its own
// files (no link followed at the path, never waiting on a pipe or device,
// regular by fstat of the open descriptor), so the file checked is the file
// read.
std::expected<fsops::OpenedFile, KeyReadFault> open_key(const std::filesystem::path& path) {
    auto file = fsops::open_regular_no_follow(path);
    if (file) {
        return std::move(*file);
    }
    const fsops::FsError& failed = file.error();
    if (failed.kind() != fsops::FsErrorKind::NotRegularFile) {
        return std::unexpected(KeyReadFault{failed.errnum(), {}});
    }
    if (failed.errnum() == ELOOP) {
        return std::unexpected(KeyReadFault{0, "a symbolic link, which is not followed"});
    }
    return std::unexpected(
        KeyReadFault{0, "not a regular file (a folder, pipe or device is never read)"});
}

// The whole file, read straight into one buffer of its final size so no
// partial copy of the seed is left in freed memory.
std::expected<void, int> read_into(int fd, const struct stat& info, WipedString& out) {
    if (static_cast<std::uint64_t>(info.st_size) > kMaxKeyFileBytes) {
        return std::unexpected(EFBIG);
    }
    out.text.assign(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t have = 0;
    while (have < out.text.size()) {
        const ssize_t got = detail::retry_on_eintr(
            [&] { return ::read(fd, out.text.data() + have, out.text.size() - have); });
        if (got < 0) {
            return std::unexpected(errno);
        }
        if (got == 0) {
            break;
        }
        have += static_cast<std::size_t>(got);
    }
    out.text.resize(have);
    return {};
}

// The JSON reader's description of what is wrong with a key file, without
// any value or key name taken from the file: its content may be the seed
// itself (a bare JSON string of it, say). "invalid type: string \"…\",
// expected struct KeyFile" keeps only "invalid type: string, expected …".
std::string key_json_fault(const record::Error& error) {
    std::string text = error.detail();
    switch (error.kind()) {
        case record::Error::Kind::InvalidType:
        case record::Error::Kind::InvalidValue: {
            // "invalid type: {found}, expected {wanted}": what was wanted is
            // ours; of what was found only its kind, before its quoted value.
            const std::size_t colon = text.find(": ");
            const std::size_t wanted = text.rfind(", expected ");
            if (colon != std::string::npos && wanted != std::string::npos && wanted > colon) {
                std::string found = text.substr(colon + 2, wanted - colon - 2);
                found = found.substr(0, found.find_first_of("`\""));
                while (!found.empty() && found.back() == ' ') {
                    found.pop_back();
                }
                text = text.substr(0, colon + 2) + found + text.substr(wanted);
            }
            break;
        }
        case record::Error::Kind::Syntax:
            if (const auto* json_error = std::get_if<json::Error>(&error.cause());
                json_error && json_error->code() == json::Error::Code::DuplicateField) {
                text = "duplicate field";  // the key repeated may be any text of the file
            }
            break;
        default:
            break;
    }
    if (const auto& at = error.position()) {
        text += " at line " + std::to_string(at->line) + " column " + std::to_string(at->column);
    }
    return text;
}

std::string mode_text(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

}  // namespace

KeyEnvironment KeyEnvironment::from_process() {
    return {variable("QZ_SIGNING_KEY_FILE"), variable("XDG_CONFIG_HOME"), variable("HOME")};
}

std::expected<KeyConfig, ReceiptError> KeyConfig::resolve(const KeyEnvironment& env) {
    if (env.signing_key_file) {
        if (env.signing_key_file->empty()) {
            return std::unexpected(ReceiptError::key_not_found(
                std::string(kSigningKeyFileVariable) + " is set but empty"));
        }
        return KeyConfig{std::filesystem::path(*env.signing_key_file)};
    }
    const std::filesystem::path tail =
        std::filesystem::path("quillmoor-zorvin") / "signing_key.json";
    if (env.xdg_config_home && !env.xdg_config_home->empty()) {
        return KeyConfig{std::filesystem::path(*env.xdg_config_home) / tail};
    }
    if (env.home && !env.home->empty()) {
        return KeyConfig{std::filesystem::path(*env.home) / ".config" / tail};
    }
    return std::unexpected(
        ReceiptError::key_not_found("cannot determine home directory for default key path"));
}

KeyFile::~KeyFile() {
    wipe(private_key);
    wipe(public_key);
}

SecretBytes::~SecretBytes() {
    sodium_memzero(bytes_.data(), bytes_.size());
}

std::expected<void, ReceiptError> decode_hex_key(std::string_view text, std::string_view field,
                                                 SecretBytes& out) {
    auto decoded = hex::decode(text);
    if (!decoded) {
        return std::unexpected(ReceiptError::key_malformed(
            std::string(field) + " is not valid hex: " + decoded.error().message()));
    }
    const std::size_t size = decoded->size();
    if (size == out.bytes().size()) {
        std::copy(decoded->begin(), decoded->end(), out.bytes().begin());
    }
    sodium_memzero(decoded->data(), decoded->size());
    if (size != out.bytes().size()) {
        return std::unexpected(ReceiptError::key_malformed(
            std::string(field) + " must be 32 bytes, got " + std::to_string(size)));
    }
    return {};
}

std::string derive_key_id(const std::array<std::uint8_t, 32>& public_key) {
    std::array<std::uint8_t, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256(digest.data(), public_key.data(), public_key.size());
    return hex::encode(std::span<const std::uint8_t>(digest.data(), 8));
}

std::expected<KeyFile, ReceiptError> KeyFile::from_json_bytes(std::string_view bytes) {
    auto file = record::from_json<KeyFile>(bytes);
    if (!file) {
        return std::unexpected(
            ReceiptError::key_malformed("invalid key JSON: " + key_json_fault(file.error())));
    }
    ZORVIN_TRY_VOID(file->validate());
    return std::move(*file);
}

std::expected<void, ReceiptError> KeyFile::validate() const {
    if (algorithm != kAlgorithm) {
        return std::unexpected(ReceiptError::key_malformed("unsupported algorithm: expected " +
                                                           std::string(kAlgorithm)));
    }
    detail::ensure_sodium();
    SecretBytes seed;
    SecretBytes given_public;
    ZORVIN_TRY_VOID(decode_hex_key(private_key, "private_key", seed));
    ZORVIN_TRY_VOID(decode_hex_key(public_key, "public_key", given_public));
    std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> derived{};
    std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> secret{};
    crypto_sign_seed_keypair(derived.data(), secret.data(), seed.bytes().data());
    sodium_memzero(secret.data(), secret.size());
    if (derived != given_public.bytes()) {
        return std::unexpected(
            ReceiptError::key_malformed("public_key does not match private_key"));
    }
    if (derive_key_id(derived) != key_id) {
        return std::unexpected(ReceiptError::key_malformed("key_id does not match public_key"));
    }
    return {};
}

std::expected<ReceiptSigner, ReceiptError> ReceiptSigner::load(const KeyConfig& config) {
    const std::string shown = paths::display(config.path);
    struct stat info {};
    if (::lstat(config.path.c_str(), &info) != 0) {
        return std::unexpected(ReceiptError::key_not_found(shown));
    }
    auto unreadable = [&](const std::string& why) {
        return std::unexpected(ReceiptError::key_unreadable("read key " + shown + ": " + why));
    };
    auto key = open_key(config.path);
    if (!key) {
        return unreadable(key.error().text.empty() ? os_error::describe(key.error().errnum)
                                                   : key.error().text);
    }
    info = key->status();
    // Like ssh with private keys: a seed others can read is no longer the
    // user's alone, and one others can write may have been swapped.
    if ((info.st_mode & 0066) != 0) {
        return std::unexpected(ReceiptError::key_unreadable(
            "permissions " + mode_text(info.st_mode) + " for " + shown +
            " are too open: the key file must be readable and writable by its owner only (run: "
            "chmod 600 " +
            shown + ")"));
    }
    WipedString bytes;
    if (auto read = read_into(key->fd(), info, bytes); !read) {
        return unreadable(os_error::describe(read.error()));
    }
    const KeyFile file = ZORVIN_TRY(KeyFile::from_json_bytes(bytes.text));
    return from_key_file(file);
}

std::expected<ReceiptSigner, ReceiptError> ReceiptSigner::from_key_file(const KeyFile& file) {
    detail::ensure_sodium();
    SecretBytes seed;
    ZORVIN_TRY_VOID(decode_hex_key(file.private_key, "private_key", seed));
    ReceiptSigner signer;
    std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> public_key{};
    crypto_sign_seed_keypair(public_key.data(), signer.secret_key_.data(), seed.bytes().data());
    signer.key_id_ = file.key_id;
    return signer;
}

ReceiptSigner::ReceiptSigner(ReceiptSigner&& other) noexcept
    : key_id_(std::move(other.key_id_)), secret_key_(other.secret_key_) {
    other.wipe();
}

ReceiptSigner& ReceiptSigner::operator=(ReceiptSigner&& other) noexcept {
    if (this != &other) {
        wipe();
        key_id_ = std::move(other.key_id_);
        secret_key_ = other.secret_key_;
        other.wipe();
    }
    return *this;
}

ReceiptSigner::~ReceiptSigner() {
    wipe();
}

void ReceiptSigner::wipe() {
    sodium_memzero(secret_key_.data(), secret_key_.size());
}

std::expected<std::array<std::uint8_t, 64>, ReceiptError> ReceiptSigner::sign(
    std::span<const std::uint8_t> message) const {
    std::array<std::uint8_t, crypto_sign_BYTES> signature{};
    if (crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(),
                             secret_key_.data()) != 0) {
        return std::unexpected(ReceiptError::signing_failed("Ed25519 signing reported a failure"));
    }
    return signature;
}

namespace {

// Whether `receipt` holds its own canonical hash, signed with `public_key`.
bool verifies_with(const SignedReceipt& receipt, const std::uint8_t* public_key) {
    auto digest = receipt.canonical_hash();
    if (!digest || hex::encode(*digest) != receipt.receipt_hash) {
        return false;
    }
    auto signature = hex::decode(receipt.signature);
    if (!signature || signature->size() != crypto_sign_BYTES) {
        return false;
    }
    return crypto_sign_verify_detached(signature->data(), digest->data(), digest->size(),
                                       public_key) == 0;
}

}  // namespace

bool ReceiptSigner::signed_this(const SignedReceipt& receipt) const {
    // The public key is the second half of libsodium's secret key.
    return receipt.key_id == key_id_ &&
           verifies_with(receipt, secret_key_.data() + crypto_sign_SEEDBYTES);
}

std::array<std::uint8_t, 32> ReceiptSigner::public_key() const {
    std::array<std::uint8_t, 32> key{};
    std::copy_n(secret_key_.data() + crypto_sign_SEEDBYTES, key.size(), key.begin());
    return key;
}

std::expected<KnownKeys, ReceiptError> KnownKeys::from_lines(std::span<const KnownKey> lines) {
    KnownKeys known;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto fault = [&](const std::string& why) {
            return std::unexpected(ReceiptError::key_malformed("known key line " +
                                                               std::to_string(i + 1) + ": " + why));
        };
        auto bytes = hex::decode(lines[i].public_key);
        if (!bytes || bytes->size() != 32) {
            return fault("public_key is not 32 bytes of hex");
        }
        std::array<std::uint8_t, 32> key{};
        std::copy(bytes->begin(), bytes->end(), key.begin());
        if (derive_key_id(key) != lines[i].key_id) {
            return fault("key_id does not match public_key");
        }
        known.add(lines[i].key_id, key);
    }
    return known;
}

bool KnownKeys::holds(std::string_view key_id) const {
    return std::ranges::any_of(keys_, [&](const auto& k) { return k.first == key_id; });
}

bool KnownKeys::signed_by_known(const SignedReceipt& receipt) const {
    for (const auto& [id, key] : keys_) {
        if (id == receipt.key_id && verifies_with(receipt, key.data())) {
            return true;
        }
    }
    return false;
}

void KnownKeys::add(std::string key_id, const std::array<std::uint8_t, 32>& public_key) {
    if (!holds(key_id)) {
        keys_.emplace_back(std::move(key_id), public_key);
    }
}

KnownKey known_key_of(const ReceiptSigner& signer, timefmt::UtcInstant at) {
    const auto key = signer.public_key();
    return {signer.key_id(), hex::encode(std::span<const std::uint8_t>(key.data(), key.size())),
            timefmt::format_rfc3339(at)};
}

}  // namespace zorvin::receipts
