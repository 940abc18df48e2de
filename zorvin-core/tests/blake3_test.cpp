/*
 * Checks the hasher against reference vectors and, where it is installed, against the b3sum
 * program. The vectors are loaded once for the suite, and each input is rebuilt from its length
 * alone. The one-shot functions, a single update and updates in pieces must all give the same
 * digest and the same extended output. Further tests cover continuing after finalize, emptying
 * with reset, and hashing text as its bytes.
 */
#include "zorvin/blake3.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "zorvin/hex.hpp"

namespace zorvin::blake3 {
namespace {

namespace fs = std::filesystem;

struct Vector {
    std::size_t input_length;
    std::string extended_hex;  // 131 bytes of output
};

constexpr std::size_t vector_output_size = 131;

// The reference vectors: the input of length n is the bytes i % 251.
std::vector<Vector> load_vectors() {
    // A file that cannot be opened yields an empty list, and the loops over it would then pass
    // without testing anything. FileHoldsEveryCase guards against that by requiring 35 entries.
    std::ifstream file(ZORVIN_TEST_DATA "/blake3-vectors.json");
    std::stringstream text;
    text << file.rdbuf();
    const std::string json = text.str();
    // The pattern takes a length only when the "hash" member follows it directly, so other members
    // of a case are passed over.
    const std::regex pair(R"re("input_len"\s*:\s*(\d+)\s*,\s*"hash"\s*:\s*"([0-9a-f]+)")re");
    std::vector<Vector> vectors;
    for (auto it = std::sregex_iterator(json.begin(), json.end(), pair);
         it != std::sregex_iterator(); ++it) {
        vectors.push_back({std::stoul((*it)[1]), (*it)[2]});
    }
    return vectors;
}

std::vector<std::uint8_t> vector_input(std::size_t length) {
    std::vector<std::uint8_t> input(length);
    for (std::size_t i = 0; i < length; ++i) {
        input[i] = static_cast<std::uint8_t>(i % 251);
    }
    return input;
}

std::string extended_hex(const Hasher& hasher) {
    std::vector<std::uint8_t> out(vector_output_size);
    hasher.finalize_xof(out);
    return hex::encode(out);
}

// The vectors are static, because the test framework makes a new fixture object for each test and
// would otherwise parse the file each time.
class Blake3Vectors : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { vectors_ = new std::vector<Vector>(load_vectors()); }
    static void TearDownTestSuite() { delete vectors_; }
    static const std::vector<Vector>& vectors() { return *vectors_; }

  private:
    static inline std::vector<Vector>* vectors_ = nullptr;
};

TEST_F(Blake3Vectors, FileHoldsEveryCase) {
    ASSERT_EQ(vectors().size(), 35u);
    for (const auto& v : vectors()) {
        ASSERT_EQ(v.extended_hex.size(), 2 * vector_output_size) << v.input_length;
    }
}

TEST_F(Blake3Vectors, DigestAndExtendedOutputMatch) {
    for (const auto& v : vectors()) {
        SCOPED_TRACE(v.input_length);
        const auto input = vector_input(v.input_length);
        // The 32-byte digest is the start of the extended output, so its 64 hex digits are the
        // first 64 of the 262 in the vector.
        EXPECT_EQ(hex_digest(input), v.extended_hex.substr(0, 64));
        EXPECT_EQ(hex::encode(hash(input)), v.extended_hex.substr(0, 64));
        Hasher hasher;
        hasher.update(input);
        EXPECT_EQ(extended_hex(hasher), v.extended_hex);
    }
}

// BLAKE3 works in blocks of 64 bytes and chunks of 1024. The piece sizes fall just below, on and
// just above both, where buffering mistakes show.
TEST_F(Blake3Vectors, StreamingInAnyPieceSizeMatches) {
    for (const std::size_t piece : {1, 63, 64, 65, 1023, 1024, 1025}) {
        for (const auto& v : vectors()) {
            SCOPED_TRACE(::testing::Message()
                         << "length " << v.input_length << ", pieces of " << piece);
            const auto input = vector_input(v.input_length);
            Hasher hasher;
            for (std::size_t at = 0; at < input.size(); at += piece) {
                // The last piece is cut to what is left: 1025 bytes in pieces of 1024 give 1024
                // and then 1. An empty input makes no update call at all.
                hasher.update(std::span(input).subspan(at, std::min(piece, input.size() - at)));
            }
            EXPECT_EQ(hex::encode(hasher.finalize()), v.extended_hex.substr(0, 64));
            EXPECT_EQ(extended_hex(hasher), v.extended_hex);
        }
    }
}

// Finalizing must not disturb the state: the digest of the first 1024 bytes is taken, then the
// rest is added and must give the digest of all 102400.
TEST_F(Blake3Vectors, FinalizeLeavesHasherUsableAndResetEmptiesIt) {
    const auto input = vector_input(102400);
    const auto expected = [&](std::size_t length) {
        for (const auto& v : vectors()) {
            if (v.input_length == length) {
                return v.extended_hex.substr(0, 64);
            }
        }
        // A length without a vector gives an empty string, which equals no digest, so the
        // comparison fails instead of passing unnoticed.
        return std::string();
    };
    Hasher hasher;
    hasher.update(std::span(input).first(1024));
    EXPECT_EQ(hex::encode(hasher.finalize()), expected(1024));
    hasher.update(std::span(input).subspan(1024));
    EXPECT_EQ(hex::encode(hasher.finalize()), expected(102400));
    hasher.reset();
    EXPECT_EQ(hex::encode(hasher.finalize()), expected(0));
    hasher.update(std::span(input).first(65));
    EXPECT_EQ(hex::encode(hasher.finalize()), expected(65));
}

TEST(Blake3, TextAndBytesHashAlike) {
    const std::string text = "[]";
    const std::vector<std::uint8_t> bytes(text.begin(), text.end());
    EXPECT_EQ(hex_digest(text), hex_digest(bytes));
    EXPECT_EQ(hash(text), hash(bytes));
}

// Looks for an executable file in each PATH entry, skipping empty ones. An unset PATH counts as
// having no entries.
bool on_path(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        if (!dir.empty() && ::access((fs::path(dir) / program).c_str(), X_OK) == 0) {
            return true;
        }
    }
    return false;
}

// Returns the program's output without its final newline. If it cannot be started, the returned
// text matches no digest and the comparison fails.
std::string b3sum_of(const fs::path& file) {
    const std::string command = "b3sum --no-names '" + file.string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return "popen failed";
    }
    std::string out;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        out += buffer;
    }
    ::pclose(pipe);
    while (!out.empty() && out.back() == '\n') {
        out.pop_back();
    }
    return out;
}

TEST(Blake3, AgreesWithB3sumOnRandomFiles) {
    if (!on_path("b3sum")) {
        GTEST_SKIP() << "b3sum is not on PATH; install the b3sum package to cross-check";
    }
    zorvin::testing::TempDir dir;
    // The fixed seed gives the same file contents in each run, so a mismatch can be reproduced.
    std::mt19937_64 random(20240501);
    for (const std::size_t size : {0, 1, 1024, 1025, 65536 + 7, 3 * 1024 * 1024 + 123}) {
        SCOPED_TRACE(size);
        std::vector<std::uint8_t> content(size);
        for (auto& byte : content) {
            byte = static_cast<std::uint8_t>(random());
        }
        const fs::path file = dir.path() / ("random-" + std::to_string(size));
        // The stream is a temporary, destroyed at the end of this statement. That flushes and
        // closes the file before b3sum opens it.
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(content.data()),
                   static_cast<std::streamsize>(content.size()));
        EXPECT_EQ(hex_digest(content), b3sum_of(file));
    }
}

}  // namespace
}  // namespace zorvin::blake3
