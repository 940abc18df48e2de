// The content hashes over a descriptor the caller opened itself: the scanner
// opens each file once, checks on the descriptor that it is still a regular
// file, and reads its first bytes for its own checks before hashing the rest.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>

#include "base/unique_fd.hpp"
#include "zorvin/base/blake3.hpp"
#include "zorvin/scan/fingerprint.hpp"

namespace zorvin::fingerprint::detail {

// Opens `path` for reading without following a final symbolic link and
// without blocking (a named pipe put in a file's place cannot stall the
// caller), and keeps it only when the descriptor is a regular file.
std::expected<zorvin::detail::UniqueFd, FingerprintError> open_regular(
    const std::filesystem::path& path);

// BLAKE3 of `first` (what the caller has read from the start of the file)
// followed by everything from the descriptor's offset to the end of the
// file, read until a read returns no bytes. `path` names the file in errors.
std::expected<blake3::Digest, FingerprintError> digest_continued(
    const std::filesystem::path& path, int fd, std::span<const std::uint8_t> first);

// full_blake3 over `fd`, positioned at the start of the file.
std::expected<std::string, FingerprintError> full_blake3_of(const std::filesystem::path& path,
                                                            int fd);

// sampled_blake3 over `fd`.
std::expected<std::string, FingerprintError> sampled_blake3_of(const std::filesystem::path& path,
                                                               int fd, std::uint64_t size,
                                                               std::uint64_t head_bytes,
                                                               std::uint64_t tail_bytes);

}  // namespace zorvin::fingerprint::detail
