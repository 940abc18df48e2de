// Test-only: writes an Ed25519 key file from a fixed seed, the way a user's
// own tool would. The product itself never creates keys.
#pragma once

#include <sodium.h>
#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "zorvin/base/hex.hpp"
#include "zorvin/execution/receipts.hpp"

namespace zorvin::testing {

struct TestKey {
    std::string private_hex;
    std::string public_hex;
    std::string key_id;
};

// The key whose 32-byte seed is `seed_byte` repeated.
inline TestKey test_key(std::uint8_t seed_byte = 7) {
    if (sodium_init() < 0) {
        std::abort();
    }
    std::array<std::uint8_t, 32> seed;
    seed.fill(seed_byte);
    std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> pk{};
    std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> sk{};
    crypto_sign_seed_keypair(pk.data(), sk.data(), seed.data());
    return {hex::encode(seed), hex::encode(pk), receipts::derive_key_id(pk)};
}

inline std::string key_file_json(const TestKey& key) {
    return "{\"private_key\":\"" + key.private_hex + "\",\"public_key\":\"" + key.public_hex +
           "\",\"key_id\":\"" + key.key_id +
           "\",\"created_at\":\"2025-01-01T00:00:00Z\",\"algorithm\":\"Ed25519\"}";
}

// Writes the key file (mode 0600, folders created) and returns the key.
inline TestKey write_key_file(const std::filesystem::path& path, std::uint8_t seed_byte = 7) {
    const TestKey key = test_key(seed_byte);
    std::filesystem::create_directories(path.parent_path());
    const std::string text = key_file_json(key);
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(text.data(), text.size());
    ::chmod(path.c_str(), 0600);
    return key;
}

// An environment that finds exactly `path`.
inline receipts::KeyEnvironment key_env(const std::filesystem::path& path) {
    return {path.string(), std::nullopt, std::nullopt};
}

}  // namespace zorvin::testing
