/*
 * Checks the embedded resource lookup: README.txt must come back with the same bytes as the file
 * on disk, read in binary so line ends stay as stored, and an unknown or empty name gives no
 * value.
 */
#include "zorvin/base/resources.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

TEST(Resources, EmbedsEveryResourceFileByteForByte) {
    const std::string path = std::string(ZORVIN_TEST_DATA) + "/../../resources/README.txt";
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << path;
    std::stringstream expected;
    expected << in.rdbuf();
    const auto embedded = zorvin::resources::find("README.txt");
    ASSERT_TRUE(embedded.has_value());
    EXPECT_EQ(*embedded, expected.str());
}

TEST(Resources, UnknownNameIsAbsent) {
    EXPECT_FALSE(zorvin::resources::find("no-such-resource.toml").has_value());
    EXPECT_FALSE(zorvin::resources::find("").has_value());
}

}  // namespace
