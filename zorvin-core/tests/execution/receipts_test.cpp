/*
 * Pins how a signing key is found, checked and loaded, and how receipts are hashed, chained,
 * signed and read back. A key's path starts at an environment that resolves to a file path; the
 * JSON there becomes a KeyFile, and a ReceiptSigner comes from that or straight from the file.
 * Receipts come from ReceiptChain::append_at, which carries the last receipt's hash into the next
 * call, so the order of appends is part of the result. Test keys are made from small seeds, and a
 * different seed gives a foreign key. Many rows compare error text, so rewording a message means
 * changing it here too.
 */
#include "zorvin/execution/receipts.hpp"

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "support/signing_key.hpp"
#include "support/temp_dir.hpp"
#include "zorvin/base/blake3.hpp"
#include "zorvin/base/hex.hpp"

namespace zorvin::receipts {
namespace {

namespace fs = std::filesystem;
using zorvin::testing::key_file_json;
using zorvin::testing::TempDir;
using zorvin::testing::test_key;
using zorvin::testing::write_file;
using zorvin::testing::write_key_file;

// The key file variable comes first, then the XDG config home, then the home folder. Empty values
// differ by source: an empty variable is an error even with a usable home, while an empty XDG
// value counts as unset. The paths are made up, so resolving must not need the file to exist.
TEST(KeyConfig, ResolvesFromTheEnvironmentGiven) {
    struct Row {
        const char* name;
        // Filled in the order key file variable, XDG config home, home folder; nullopt stands for
        // unset, which is not the same as an empty string.
        KeyEnvironment env;
        std::string expected;  // a path, or the whole error message
    };
    const Row rows[] = {
        {"variable wins over home", {"/keys/k.json", "/xdg", "/home/u"}, "/keys/k.json"},
        {"relative variable kept as given", {"k.json", std::nullopt, "/home/u"}, "k.json"},
        {"empty variable fails even with a home",
         {"", "/xdg", "/home/u"},
         "signing key file not found: QZ_SIGNING_KEY_FILE is set but empty"},
        {"xdg config home",
         {std::nullopt, "/xdg", "/home/u"},
         "/xdg/quillmoor-zorvin/signing_key.json"},
        {"empty xdg falls back to home",
         {std::nullopt, "", "/home/u"},
         "/home/u/.config/quillmoor-zorvin/signing_key.json"},
        {"home",
         {std::nullopt, std::nullopt, "/home/u"},
         "/home/u/.config/quillmoor-zorvin/signing_key.json"},
        {"empty home",
         {std::nullopt, std::nullopt, ""},
         "signing key file not found: cannot determine home directory for default key path"},
        {"nothing set",
         {},
         "signing key file not found: cannot determine home directory for default key path"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto config = KeyConfig::resolve(row.env);
        EXPECT_EQ(config ? config->path.string() : config.error().message(), row.expected);
    }
}

// Changes the first match only. ASSERT can't be used in a function that returns a value, so a
// missing `from` is reported by EXPECT, and std::string::replace then throws out_of_range at npos.
// A row can't go on with unedited text by mistake.
std::string replace(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
}

TEST(KeyFile, ChecksEveryMemberInOrder) {
    const auto key = test_key();
    const auto other = test_key(9);
    const std::string good = key_file_json(key);
    auto upper = [](std::string s) {
        // The cast to unsigned char is needed because toupper is undefined for negative values
        // other than EOF, and plain char may be signed.
        for (char& c : s)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return s;
    };
    struct Row {
        const char* name;
        std::string json;
        std::string expected;  // "" for success
    };
    // A 32-byte key is 64 hex digits. Dropping one leaves 63, which fails as hex; dropping two
    // leaves 62, which decode to 31 bytes and fail the length check. The public key of another
    // seed matches neither the private key nor the key id, and its message shows that the pair is
    // checked before the id. Hex keys may be upper case because they are decoded, but the key id
    // is compared as text.
    const Row rows[] = {
        {"good key", good, ""},
        {"upper-case hex keys",
         replace(replace(good, key.private_hex, upper(key.private_hex)), key.public_hex,
                 upper(key.public_hex)),
         ""},
        {"extra member ignored", replace(good, "{", "{\"comment\":\"mine\","), ""},
        {"array form",
         "[\"" + key.private_hex + "\",\"" + key.public_hex + "\",\"" + key.key_id +
             "\",\"x\",\"Ed25519\"]",
         ""},
        {"algorithm case", replace(good, "\"Ed25519\"", "\"ed25519\""),
         "signing key is malformed: unsupported algorithm: expected Ed25519"},
        {"63 digits", replace(good, key.private_hex, key.private_hex.substr(1)),
         "signing key is malformed: private_key is not valid hex: Odd number of digits"},
        {"62 digits", replace(good, key.private_hex, key.private_hex.substr(2)),
         "signing key is malformed: private_key must be 32 bytes, got 31"},
        {"bad digit", replace(good, key.public_hex, "zz" + key.public_hex.substr(2)),
         "signing key is malformed: public_key is not valid hex: Invalid character 'z' at "
         "position 0"},
        {"public key of another seed", replace(good, key.public_hex, other.public_hex),
         "signing key is malformed: public_key does not match private_key"},
        {"upper-case key id", replace(good, key.key_id, upper(key.key_id)),
         "signing key is malformed: key_id does not match public_key"},
        {"missing created_at", replace(good, ",\"created_at\":\"2025-01-01T00:00:00Z\"", ""),
         "signing key is malformed: invalid key JSON: missing field `created_at` at line 1 "
         "column "},
        {"short array", "[\"a\",\"b\"]",
         "signing key is malformed: invalid key JSON: invalid length 2, expected struct KeyFile "
         "with 5 elements"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto file = KeyFile::from_json_bytes(row.json);
        if (row.expected.empty()) {
            EXPECT_TRUE(file) << file.error().message();
        } else {
            ASSERT_FALSE(file);
            // Compares just the start of the message, so the row without created_at can end at
            // "column " and leave the number open.
            EXPECT_EQ(file.error().message().substr(0, row.expected.size()), row.expected);
            // No message may quote the private key. The sample is 16 digits from position 4, so it
            // is still present in the rows that cut off the first one or two digits.
            EXPECT_EQ(file.error().message().find(key.private_hex.substr(4, 16)),
                      std::string::npos);
        }
    }
}

// The id is 16 hex digits, so it keeps the first 8 of the 32 digest bytes.
TEST(KeyId, IsTheStartOfTheSha256OfThePublicKey) {
    std::array<std::uint8_t, 32> pk{};
    // SHA-256 of 32 zero bytes begins 66687aadf862bd77.
    EXPECT_EQ(derive_key_id(pk), "66687aadf862bd77");
}

TEST(ReceiptSigner, RefusesKeyFilesOthersCanReachAndNamesTheFix) {
    struct Row {
        mode_t mode;
        bool accepted;
    };
    // Accepted modes have no group or other bits, whatever the owner bits are. Each refused one
    // has at least one: 0640 leaves 040, group read, and 0602 leaves 002, write for others.
    const Row rows[] = {{0600, true},  {0400, true},  {0700, true},  {0640, false},
                        {0604, false}, {0620, false}, {0602, false}, {0644, false}};
    for (const auto& row : rows) {
        // The trace prints the mode in decimal, so a failure at 0640 shows as 416.
        SCOPED_TRACE(row.mode);
        TempDir dir;
        const auto path = dir / "signing_key.json";
        const auto key = write_key_file(path);
        ::chmod(path.c_str(), row.mode);
        auto signer = ReceiptSigner::load({path});
        if (row.accepted) {
            ASSERT_TRUE(signer) << signer.error().message();
            EXPECT_EQ(signer->key_id(), key.key_id);
        } else {
            ASSERT_FALSE(signer);
            EXPECT_EQ(signer.error().kind(), ReceiptError::Kind::KeyUnreadable);
            // The message must hold a command the user can run as it stands, with the path of this
            // very file.
            EXPECT_NE(signer.error().message().find("chmod 600 " + path.string()),
                      std::string::npos)
                << signer.error().message();
        }
    }
}

// Each row plants one unusable key path and checks the error's kind, a part of its text, and that
// the seed doesn't appear in it.
TEST(ReceiptSigner, LoadFailures) {
    TempDir dir;
    const std::string seed = test_key().private_hex;
    struct Row {
        const char* name;
        // Runs inside the loop, not when the table is built, so a row's files appear just before
        // its load. The lambdas capture `dir` and `seed` by reference; both outlive the table.
        std::function<fs::path()> plant;  // the key path to load
        ReceiptError::Kind kind;
        std::string message;  // a part of it
    };
    const Row rows[] = {
        {"missing", [&] { return dir / "none.json"; }, ReceiptError::Kind::KeyNotFound,
         "signing key file not found: " + (dir / "none.json").string()},
        {"a folder",
         [&] {
             // Mode 0700 would pass the permission rule, so the refusal has to come from the file
             // type.
             fs::create_directory(dir / "adir");
             ::chmod((dir / "adir").c_str(), 0700);
             return dir / "adir";
         },
         ReceiptError::Kind::KeyUnreadable, "not a regular file"},
        {"a value of the wrong type",
         [&] {
             // The 5 is the 17th character: the brace, 13 for the quoted name, the colon and the
             // space come before it. The message gives the type found, not the value.
             write_file(dir / "bad.json", "{\"private_key\": 5}", 0600);
             return dir / "bad.json";
         },
         ReceiptError::Kind::KeyMalformed,
         "invalid key JSON: invalid type: integer, expected a string at line 1 column 17"},
        {"a named pipe",
         [&] {
             // Nothing opens the pipe for writing, so an ordinary blocking open for reading would
             // wait forever. The loader has to find out the type without that wait.
             EXPECT_EQ(::mkfifo((dir / "pipe.json").c_str(), 0600), 0);
             return dir / "pipe.json";
         },
         ReceiptError::Kind::KeyUnreadable, "not a regular file"},
        {"a link to a good key file",
         [&] {
             write_key_file(dir / "real.json");
             // The target comes from the helper that writes good key files, so the link itself is
             // the reason for the refusal.
             fs::create_symlink(dir / "real.json", dir / "link.json");
             return dir / "link.json";
         },
         ReceiptError::Kind::KeyUnreadable, "a symbolic link, which is not followed"},
        {"a link to a device",
         [&] {
             // The device never reaches an end, so reading it whole would not finish. The error
             // speaks of the link, not of the file type behind it.
             fs::create_symlink("/dev/zero", dir / "zero.json");
             return dir / "zero.json";
         },
         ReceiptError::Kind::KeyUnreadable, "a symbolic link, which is not followed"},
        // The file's content is the seed: no message may repeat it.
        {"the seed as a bare JSON string",
         [&] {
             // Two quotes and 64 digits make 66 characters, hence column 66.
             write_file(dir / "bare.json", "\"" + seed + "\"", 0600);
             return dir / "bare.json";
         },
         ReceiptError::Kind::KeyMalformed,
         "invalid key JSON: invalid type: string, expected struct KeyFile at line 1 column 66"},
        {"the seed as a value of the wrong kind",
         [&] {
             // In the array form the seed stands in the private key's place and is a valid string
             // there. The 1 after it is what fails, when the seed has already been read.
             write_file(dir / "value.json", "[\"" + seed + "\", 1, 2, 3, 4]", 0600);
             return dir / "value.json";
         },
         ReceiptError::Kind::KeyMalformed, "invalid type: integer, expected a string"},
        {"the seed as a repeated key",
         [&] {
             // A parser that names the repeated key in its error would print the seed, so the row
             // pins just the general start of the message and leaves the rest to the seed check
             // below.
             write_file(dir / "keys.json", "{\"" + seed + "\": 1, \"" + seed + "\": 2}", 0600);
             return dir / "keys.json";
         },
         ReceiptError::Kind::KeyMalformed, "invalid key JSON: "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ::alarm(60);  // a load that waits on a pipe ends the test instead of stalling it
        auto loaded = ReceiptSigner::load({row.plant()});
        ::alarm(0);
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error().kind(), row.kind);
        EXPECT_NE(loaded.error().message().find(row.message), std::string::npos)
            << loaded.error().message();
        EXPECT_EQ(loaded.error().message().find(seed), std::string::npos)
            << loaded.error().message();
    }
}

// Type, op id and plan id are fixed, so the receipts of these tests differ in what is passed here
// and in what the chain adds.
ReceiptOp op(ReceiptStatus status, std::string inputs = "", std::string outputs = "") {
    return {ReceiptOpType::Execute, "op-1", "plan-1", std::move(inputs),
            std::move(outputs),     status};
}

// Builds the signer from JSON in memory, with no file and so no permission check. The default seed
// has to give the same key as test_key() without an argument, because the chain test compares
// their key ids.
ReceiptSigner signer_for(std::uint8_t seed = 7) {
    auto key = key_file_json(test_key(seed));
    auto file = KeyFile::from_json_bytes(key);
    EXPECT_TRUE(file);
    auto signer = ReceiptSigner::from_key_file(*file);
    EXPECT_TRUE(signer);
    return std::move(*signer);
}

// Appends two receipts and checks the links between them, the fixed fields, and then with
// libsodium directly what exactly the signature covers.
TEST(ReceiptChain, LinksFromGenesisAndSignsTheDigestBytes) {
    const auto key = test_key();
    const ReceiptSigner signer = signer_for();
    ReceiptChain chain;
    // Seconds and nanoseconds. The text form keeps six digits and cuts the rest: 123456789 ns
    // becomes .123456, where rounding would give .123457.
    const timefmt::UtcInstant at{1'700'000'000, 123'456'789};
    auto first = chain.append_at(op(ReceiptStatus::Pending, "abc"), signer, at);
    ASSERT_TRUE(first);
    auto second = chain.append_at(op(ReceiptStatus::Complete, "abc", "def"), signer, at);
    ASSERT_TRUE(second);

    EXPECT_EQ(first->prev_receipt_hash, genesis_prev_hash());
    // Each receipt holds the hash of the one before; the chain object keeps the newest hash, ready
    // for the next append.
    EXPECT_EQ(second->prev_receipt_hash, first->receipt_hash);
    EXPECT_EQ(chain.last_receipt_hash, second->receipt_hash);
    EXPECT_EQ(first->timestamp_utc, "2023-11-14T22:13:20.123456Z");
    EXPECT_EQ(first->key_id, key.key_id);
    EXPECT_EQ(first->schema_version, "qz-receipts/1");
    // Both receipts share the op id, plan id and instant, so the receipt id can't be made from
    // those alone.
    EXPECT_NE(first->receipt_id, second->receipt_id);

    // The genesis hash is BLAKE3 of a 22-byte marker.
    EXPECT_EQ(genesis_prev_hash().size(), 64u);

    // The signature is over the 32 raw digest bytes, not their hex text.
    const auto digest = hex::decode(first->receipt_hash).value();
    const auto signature = hex::decode(first->signature).value();
    const auto public_key = hex::decode(key.public_hex).value();
    // libsodium returns 0 for a valid signature. The digest is decoded from hex first, which gives
    // the 32 bytes that were signed.
    EXPECT_EQ(crypto_sign_verify_detached(signature.data(), digest.data(), digest.size(),
                                          public_key.data()),
              0);
    // The same signature must fail over the 64 characters of hex text. Signing the text instead of
    // the bytes would break anyone who verifies the raw digest.
    EXPECT_NE(
        crypto_sign_verify_detached(
            signature.data(), reinterpret_cast<const unsigned char*>(first->receipt_hash.data()),
            first->receipt_hash.size(), public_key.data()),
        0);
}

TEST(ReceiptSigner, KnowsItsOwnReceiptsAndNoEditedOrForeignOne) {
    const ReceiptSigner signer = signer_for();
    ReceiptChain chain;
    const SignedReceipt receipt =
        chain.append_at(op(ReceiptStatus::Pending, "abc"), signer, {1'700'000'000, 0}).value();
    EXPECT_TRUE(signer.signed_this(receipt));
    EXPECT_FALSE(signer_for(9).signed_this(receipt)) << "another key";
    // Changing op_id, inputs_hash or status leaves a signature that still fits the stored
    // receipt_hash, so these are caught only if the hash is computed again from the members. The
    // short signature keeps 64 hex digits, 32 bytes of the 64 that Ed25519 needs, and must be
    // refused by its length because libsodium takes no length for it.
    const std::pair<const char*, std::function<void(SignedReceipt&)>> edits[] = {
        {"op_id", [](SignedReceipt& r) { r.op_id = "op-2"; }},
        {"inputs_hash", [](SignedReceipt& r) { r.inputs_hash = "abd"; }},
        {"status", [](SignedReceipt& r) { r.status = ReceiptStatus::Complete; }},
        {"key_id", [](SignedReceipt& r) { r.key_id = "0000000000000000"; }},
        {"receipt_hash", [](SignedReceipt& r) { r.receipt_hash[0] ^= 1; }},
        {"signature flipped",
         [](SignedReceipt& r) { r.signature[0] = r.signature[0] == 'a' ? 'b' : 'a'; }},
        {"signature not hex", [](SignedReceipt& r) { r.signature = "zz"; }},
        {"signature short", [](SignedReceipt& r) { r.signature.resize(64); }},
    };
    for (const auto& [name, edit] : edits) {
        SCOPED_TRACE(name);
        // Starts from the intact receipt each time, so the edits don't add up.
        SignedReceipt edited = receipt;
        edit(edited);
        EXPECT_FALSE(signer.signed_this(edited));
    }
}

// Receipt hash and signature are the members left out, since neither can cover itself. The bytes
// hashed are fixed by a string written out here; a change in key order, spacing or names would
// make stored receipts fail their check.
TEST(SignedReceipt, CanonicalHashCoversElevenMembersInKeyOrder) {
    const ReceiptSigner signer = signer_for();
    ReceiptChain chain;
    // The epoch with no fraction still prints six zeros, so the timestamp keeps one width.
    auto receipt = chain.append_at(op(ReceiptStatus::Pending), signer, {0, 0}).value();
    EXPECT_EQ(receipt.timestamp_utc, "1970-01-01T00:00:00.000000Z");

    // Recomputed by hand: keys in byte order, empty hashes kept as "".
    const std::string canonical = "{\"inputs_hash\":\"\",\"key_id\":\"" + receipt.key_id +
                                  "\",\"op_id\":\"op-1\",\"op_type\":\"execute\",\"outputs_hash\":"
                                  "\"\",\"plan_id\":\"plan-1\","
                                  "\"prev_receipt_hash\":\"" +
                                  receipt.prev_receipt_hash + "\",\"receipt_id\":\"" +
                                  receipt.receipt_id +
                                  "\",\"schema_version\":\"qz-receipts/1\",\"status\":\"Pending\","
                                  "\"timestamp_utc\":\"1970-01-01T00:00:00.000000Z\"}";
    blake3::Hasher hasher;
    hasher.update(canonical);
    EXPECT_EQ(receipt.receipt_hash, hex::encode(hasher.finalize()));

    const auto base = receipt.canonical_hash().value();
    // Overwriting both members outside the hash must leave it as it was.
    auto changed = receipt;
    changed.receipt_hash = "x";
    changed.signature = "y";
    EXPECT_EQ(changed.canonical_hash().value(), base);
    // Pointers to members let one loop change the nine string members in turn. Status is an enum
    // and is changed by itself below; op_type is covered by the written-out string above.
    const std::vector<std::pair<const char*, std::string SignedReceipt::*>> members{
        {"inputs_hash", &SignedReceipt::inputs_hash},
        {"key_id", &SignedReceipt::key_id},
        {"op_id", &SignedReceipt::op_id},
        {"outputs_hash", &SignedReceipt::outputs_hash},
        {"plan_id", &SignedReceipt::plan_id},
        {"prev", &SignedReceipt::prev_receipt_hash},
        {"receipt_id", &SignedReceipt::receipt_id},
        {"schema", &SignedReceipt::schema_version},
        {"timestamp", &SignedReceipt::timestamp_utc}};
    for (const auto& [name, member] : members) {
        SCOPED_TRACE(name);
        auto other = receipt;
        // Appending changes the value even where it was empty, as inputs_hash and outputs_hash are
        // here.
        other.*member += "0";
        EXPECT_NE(other.canonical_hash().value(), base);
    }
    auto other_status = receipt;
    other_status.status = ReceiptStatus::Complete;
    EXPECT_NE(other_status.canonical_hash().value(), base);
}

// Writing gives one fixed form, while reading accepts some variations of it. Whatever is accepted
// must give back the same receipt and, written again, the same line.
TEST(SignedReceipt, LineFormRoundTripsAndReadsLeniently) {
    const ReceiptSigner signer = signer_for();
    ReceiptChain chain;
    const auto receipt = chain.append_at(op(ReceiptStatus::Failed, "i"), signer, {5, 0}).value();
    const std::string line = receipt.to_jsonl().value();
    // The line form starts with schema_version, unlike the canonical form, whose sorted keys start
    // with inputs_hash. The two can't stand in for each other when hashing.
    EXPECT_EQ(line.substr(0, 35), "{\"schema_version\":\"qz-receipts/1\",\"");
    // A receipt has to fit on one line, and the line break is left to the caller.
    EXPECT_EQ(line.find('\n'), std::string::npos);

    struct Row {
        const char* name;
        std::string line;
        bool reads;
    };
    auto with = [&](const std::string& from, const std::string& to) {
        return replace(line, from, to);
    };
    // Leniency ends where the meaning would be unclear. White space around the line and unknown
    // keys pass, but a second value after the receipt fails, and so does a repeated op_id, with no
    // choice made between the two. Enum names must match in case, and a number is not turned into
    // a string.
    const Row rows[] = {
        {"as written", line, true},
        {"spaces, tab and carriage return around", " \t" + line + " \r", true},
        {"extra key", with("{", "{\"note\":\"x\","), true},
        {"enum as object", with("\"op_type\":\"execute\"", "\"op_type\":{\"execute\":null}"), true},
        {"wrong case op type", with("\"execute\"", "\"Execute\""), false},
        {"wrong case status", with("\"Failed\"", "\"failed\""), false},
        {"missing signature", with(",\"signature\":\"" + receipt.signature + "\"", ""), false},
        {"number for a string", with("\"op_id\":\"op-1\"", "\"op_id\":1"), false},
        {"second value", line + " {}", false},
        {"repeated key", with("{", "{\"op_id\":\"a\","), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto read = SignedReceipt::from_jsonl(row.line);
        EXPECT_EQ(read.has_value(), row.reads);
        if (read) {
            // Holds for the lenient rows as well: the extra key, the outer spaces and the object
            // form of the enum leave no mark on the receipt.
            EXPECT_EQ(*read, receipt);
            EXPECT_EQ(read->to_jsonl().value(), line);  // extra keys dropped
        } else {
            // rfind with position 0 looks at the start alone, so this is a prefix test: every
            // refused line reports the same kind of parse failure, whatever the detail after it.
            EXPECT_EQ(
                read.error().message().rfind("receipt canonicalization failed: jsonl parse: ", 0),
                0u)
                << read.error().message();
        }
    }
}

}  // namespace
}  // namespace zorvin::receipts
