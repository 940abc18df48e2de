/*
 * Checks the BLAKE3 hasher against several references: vectors loaded from a JSON file, its own
 * portable path, one-pass hashing of the same bytes, and the b3sum program. The vector tests share
 * one list loaded before the first of them runs, and rebuild each input from its length. Other
 * tests draw inputs from generators with fixed seeds, so a failure repeats on the next run. Small
 * helpers feed the same input in different ways, in cycling pieces or as subtrees hashed apart,
 * and the tests compare the resulting hex.
 */
#include "zorvin/base/blake3.hpp"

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

#include "base/blake3/chunk_kernels.hpp"
#include "support/temp_dir.hpp"
#include "zorvin/base/hex.hpp"

namespace zorvin::blake3 {
namespace {

namespace fs = std::filesystem;

struct Vector {
    std::size_t input_length;
    std::string extended_hex;  // 131 bytes of output
};

// BLAKE3 produces output in 64-byte blocks, so 131 bytes take two whole blocks and 3 bytes of a
// third, which covers both block crossings and a cut-off end.
constexpr std::size_t vector_output_size = 131;

// The reference vectors: the input of length n is the bytes i % 251.
std::vector<Vector> load_vectors() {
    std::ifstream file(ZORVIN_TEST_DATA "/blake3-vectors.json");
    std::stringstream text;
    text << file.rdbuf();
    const std::string json = text.str();
    // The JSON is searched, not parsed: a case is found only where "hash" directly follows
    // "input_len". A file that cannot be opened yields no matches and an empty list, not an error.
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

class Blake3Vectors : public ::testing::Test {
  protected:
    // Loaded once for the whole suite, because every test in it only reads the list. The pointer
    // is null until this runs, so vectors() may be called only from within the tests.
    static void SetUpTestSuite() { vectors_ = new std::vector<Vector>(load_vectors()); }
    static void TearDownTestSuite() { delete vectors_; }
    static const std::vector<Vector>& vectors() { return *vectors_; }

  private:
    static inline std::vector<Vector>* vectors_ = nullptr;
};

TEST_F(Blake3Vectors, FileHoldsEveryCase) {
    // The other vector tests loop over this list and would pass without checking anything if it
    // were empty, so the count is pinned here.
    ASSERT_EQ(vectors().size(), 35u);
    for (const auto& v : vectors()) {
        ASSERT_EQ(v.extended_hex.size(), 2 * vector_output_size) << v.input_length;
    }
}

TEST_F(Blake3Vectors, DigestAndExtendedOutputMatch) {
    for (const auto& v : vectors()) {
        SCOPED_TRACE(v.input_length);
        const auto input = vector_input(v.input_length);
        // The default digest is the first 32 bytes of the extended output, hence the first 64 hex
        // digits.
        EXPECT_EQ(hex_digest(input), v.extended_hex.substr(0, 64));
        EXPECT_EQ(hex::encode(hash(input)), v.extended_hex.substr(0, 64));
        Hasher hasher;
        hasher.update(input);
        EXPECT_EQ(extended_hex(hasher), v.extended_hex);
    }
}

TEST_F(Blake3Vectors, StreamingInAnyPieceSizeMatches) {
    // The sizes sit on and beside the 64-byte block and the 1024-byte chunk, where buffered input
    // is handed on. An input of 1025 bytes in pieces of 1024 arrives as 1024 and then 1; an empty
    // input causes no update at all.
    for (const std::size_t piece : {1, 63, 64, 65, 1023, 1024, 1025}) {
        for (const auto& v : vectors()) {
            SCOPED_TRACE(::testing::Message()
                         << "length " << v.input_length << ", pieces of " << piece);
            const auto input = vector_input(v.input_length);
            Hasher hasher;
            for (std::size_t at = 0; at < input.size(); at += piece) {
                hasher.update(std::span(input).subspan(at, std::min(piece, input.size() - at)));
            }
            EXPECT_EQ(hex::encode(hasher.finalize()), v.extended_hex.substr(0, 64));
            EXPECT_EQ(extended_hex(hasher), v.extended_hex);
        }
    }
}

TEST_F(Blake3Vectors, FinalizeLeavesHasherUsableAndResetEmptiesIt) {
    const auto input = vector_input(102400);
    // A length the vectors lack gives an empty string, which cannot equal a 64-digit digest, so
    // the comparison fails instead of passing unnoticed.
    const auto expected = [&](std::size_t length) {
        for (const auto& v : vectors()) {
            if (v.input_length == length) {
                return v.extended_hex.substr(0, 64);
            }
        }
        return std::string();
    };
    Hasher hasher;
    // 1024 bytes fill exactly one chunk, which is the root of the tree at the first finalize. Once
    // more input follows, the same chunk must count as an inner leaf, so finalize may not settle
    // its role for good.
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

// The generator is taken by reference, so successive calls continue one sequence and give
// different bytes. Each byte is the low eight bits of one draw.
std::vector<std::uint8_t> random_bytes(std::mt19937_64& random, std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (auto& byte : bytes) {
        byte = static_cast<std::uint8_t>(random());
    }
    return bytes;
}

// Feeds `input` in pieces cycling through `pieces` (0 = all the rest at once)
// and returns 64 bytes of extended output.
std::string streamed(std::span<const std::uint8_t> input, const std::vector<std::size_t>& pieces) {
    Hasher hasher;
    std::size_t at = 0;
    for (std::size_t i = 0; at < input.size(); ++i) {
        const std::size_t piece = pieces[i % pieces.size()];
        // With pieces {5000, 3, 1024, 12345} and 6000 bytes, the updates take 5000, 3 and then the
        // 997 left. A 0 has to mean the rest, since a take of zero would not advance the loop.
        const std::size_t take =
            piece == 0 ? input.size() - at : std::min(piece, input.size() - at);
        hasher.update(input.subspan(at, take));
        at += take;
    }
    std::vector<std::uint8_t> out(64);
    hasher.finalize_xof(out);
    return hex::encode(out);
}

// Restores the SIMD path however the test ends.
struct PortableOnly {
    PortableOnly() { impl::force_portable(true); }
    ~PortableOnly() { impl::force_portable(false); }
};

TEST(Blake3, SimdAndPortablePathsAgree) {
    if (impl::chunk_kernels().empty()) {
        GTEST_SKIP() << "this processor has no SIMD kernel; only the portable path runs";
    }
    std::mt19937_64 random(77);
    std::vector<std::size_t> lengths;
    // Steps of 37 sample the first two chunks densely, up to 2220; from there steps of 331 cover
    // the range to 20 KiB.
    for (std::size_t length = 0; length <= 20 * 1024; length += length < 2200 ? 37 : 331) {
        lengths.push_back(length);
    }
    // Chunk-group edges of every kernel (4, 8 and 16 lanes, and mixes of them),
    // and inputs deep enough to merge many levels.
    for (const std::size_t chunks : {4, 5, 8, 9, 12, 16, 17, 20, 28, 32, 33, 48}) {
        lengths.insert(lengths.end(), {chunks * 1024 - 1, chunks * 1024, chunks * 1024 + 1});
    }
    lengths.insert(lengths.end(), {std::size_t{3} << 20, (std::size_t{5} << 20) + 777});
    const std::vector<std::vector<std::size_t>> splits{
        {0}, {1}, {1024}, {4096}, {8192}, {8193}, {5000, 3, 1024, 12345}, {65536}, {63, 4097}};
    for (const std::size_t length : lengths) {
        const auto input = random_bytes(random, length);
        for (const auto& pieces : splits) {
            if (length > (std::size_t{1} << 20) && pieces[0] < 4096) {
                continue;  // byte-by-byte over megabytes adds time, not coverage
            }
            SCOPED_TRACE(::testing::Message()
                         << "length " << length << ", first piece " << pieces[0]);
            const std::string simd = streamed(input, pieces);
            // Must come after the SIMD result is computed. It is destroyed at the end of each
            // iteration, so the next split starts on the SIMD path again.
            const PortableOnly portable;
            EXPECT_EQ(simd, streamed(input, pieces));
        }
    }
}

// The input cut into pieces of `piece_chunks` chunks, every piece but the
// last hashed apart and appended by value.
std::string hashed_in_pieces(std::span<const std::uint8_t> input, std::size_t piece_chunks) {
    const std::size_t piece_bytes = piece_chunks * 1024;
    // Subtracting one keeps a non-empty last piece for update even when the size divides evenly:
    // 4096 bytes in pieces of 2048 give 4095 / 2048 = 1 appended piece and 2048 bytes left. Empty
    // input is handled apart because size() - 1 would wrap around.
    const std::size_t pieces = input.empty() ? 0 : (input.size() - 1) / piece_bytes;
    Hasher whole;
    for (std::size_t i = 0; i < pieces; ++i) {
        // BLAKE3 mixes each chunk's index into its hash, so a piece must know where it starts:
        // with 16 chunks to a piece, piece 3 begins at chunk 48.
        whole.append_piece(
            Hasher::hash_piece(input.subspan(i * piece_bytes, piece_bytes), i * piece_chunks),
            piece_chunks);
    }
    whole.update(input.subspan(pieces * piece_bytes));
    std::vector<std::uint8_t> out(vector_output_size);
    whole.finalize_xof(out);
    return hex::encode(out);
}

TEST_F(Blake3Vectors, PiecesHashedApartGiveTheWholeInputsDigest) {
    // Powers of two, so that each full piece is a complete subtree of the whole input's tree and
    // its value can be merged as it stands.
    for (const std::size_t piece_chunks : {1, 2, 4, 16, 32}) {
        for (const auto& v : vectors()) {
            SCOPED_TRACE(::testing::Message() << "length " << v.input_length << ", pieces of "
                                              << piece_chunks << " chunks");
            EXPECT_EQ(hashed_in_pieces(vector_input(v.input_length), piece_chunks), v.extended_hex);
        }
    }
}

TEST(Blake3, PiecesHashedApartMatchOnePassOnLargeInputs) {
    // Many pieces, so that appended values merge many levels deep, and a last
    // piece that is whole, one byte, or one byte short.
    std::mt19937_64 random(29);
    const auto input = random_bytes(random, (std::size_t{37} << 20) + 1);
    for (const std::size_t length : {std::size_t{8} << 20, (std::size_t{8} << 20) + 1,
                                     (std::size_t{9} << 20) - 1, (std::size_t{37} << 20) + 1}) {
        const auto part = std::span(input).first(length);
        const std::string one_pass = streamed(part, {0});
        // Pieces of 4096 chunks are 4 MiB: an input of 8 MiB appends one and updates with a whole
        // second one, while one byte more appends two and updates with a single byte.
        for (const std::size_t piece_chunks : {64, 1024, 4096}) {
            SCOPED_TRACE(::testing::Message()
                         << "length " << length << ", pieces of " << piece_chunks << " chunks");
            // One side holds 131 bytes of output and the other 64, so only the first 128 hex
            // digits are compared.
            EXPECT_EQ(hashed_in_pieces(part, piece_chunks).substr(0, 128), one_pass);
        }
    }
}

TEST(Blake3, DigestBetweenUpdatesIsThatOfTheInputSoFar) {
    // Updates that end on whole kernel groups leave their last chunk held as
    // a chaining value: a digest taken then, and input after it, must still
    // come out as if the input had been given in one piece.
    std::mt19937_64 random(31);
    const auto input = random_bytes(random, 300 * 1024);
    // The first four steps are whole numbers of chunks; 5000 is not, so its updates mostly end
    // inside a chunk.
    for (const std::size_t step : {4096, 8192, 16384, 65536, 5000}) {
        Hasher hasher;
        for (std::size_t at = 0; at < input.size(); at += step) {
            const std::size_t take = std::min(step, input.size() - at);
            hasher.update(std::span(input).subspan(at, take));
            SCOPED_TRACE(::testing::Message()
                         << "steps of " << step << ", " << at + take << " bytes so far");
            ASSERT_EQ(hasher.finalize(), hash(std::span(input).first(at + take)));
        }
    }
}

bool on_path(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        // Empty PATH entries are skipped, so the current directory is not searched on their
        // account.
        if (!dir.empty() && ::access((fs::path(dir) / program).c_str(), X_OK) == 0) {
            return true;
        }
    }
    return false;
}

// Returns the bare digest, with the file name suppressed and the trailing newline removed, ready
// to compare with hex_digest. The path stands in single quotes for the shell, so it must not
// contain one itself.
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
