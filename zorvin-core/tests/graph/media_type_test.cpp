/*
 * Checks the lookup from file extension to media type, and checks that MediaTypeText carries text
 * without changing it. The two MediaTypeText tests share the sample_texts list, so a text added
 * there is tried both for value semantics and for the JSON round trip. Known types in that list
 * come from for_extension itself, which keeps them in step with the lookup table.
 */
#include "zorvin/graph/media_type.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/text_values.hpp"
#include "zorvin/base/record.hpp"

namespace {

using zorvin::MediaTypeText;
namespace media_type = zorvin::media_type;

// Every kind of text: empty, each type the table can give, and texts it
// never gives (near misses of known types, long, with a NUL byte inside).
std::vector<std::string> sample_texts() {
    std::vector<std::string> texts{"", "application/octet-stream"};
    for (const char* ext :
         {"rs", "js", "mjs", "md", "sqlite3", "tgz", "jpeg", "svg", "mkv", "mp3", "wav", "flac"})
        texts.emplace_back(media_type::for_extension(std::string(ext)));
    // The explicit length 10 counts three letters, the NUL and six letters; without it the string
    // would end at the NUL and hold just "nul".
    texts.insert(texts.end(), {"audio/MPEG", "audio/mpeg ", "image/png2", "x",
                               std::string(300, 'z'), std::string("nul\0inside", 10)});
    return texts;
}

TEST(MediaType, ByExtensionMatchesExactlyAndFallsBackToOctetStream) {
    const struct {
        std::optional<std::string> extension;
        std::string_view type;
    } cases[] = {
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"tar", "application/x-tar"},
        {"flac", "audio/flac"},
        {"JPG", "application/octet-stream"},
        {"", "application/octet-stream"},
        {std::nullopt, "application/octet-stream"},
        {"bin", "application/octet-stream"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(media_type::for_extension(c.extension), c.type) << c.extension.value_or("(none)");
}

TEST(MediaTypeText, HoldsEveryTextUnchangedThroughCopiesMovesAndAssignments) {
    // Nine bytes cannot hold the 300-character sample inline, so the value checks below also cover
    // text kept outside the object.
    EXPECT_EQ(sizeof(MediaTypeText), 9u);
    EXPECT_EQ(alignof(MediaTypeText), 1u);
    zorvin::testing::expect_value_semantics<MediaTypeText>(sample_texts());
}

TEST(MediaTypeText, IsABareStringInJsonAndReadsBackEveryText) {
    for (const std::string& original : sample_texts()) {
        SCOPED_TRACE(original);
        const auto json = zorvin::record::to_json(MediaTypeText(original));
        ASSERT_TRUE(json);
        EXPECT_EQ(*json, *zorvin::record::to_json(original));
        const auto back = zorvin::record::from_json<MediaTypeText>(*json);
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, original);
    }
}

}  // namespace
