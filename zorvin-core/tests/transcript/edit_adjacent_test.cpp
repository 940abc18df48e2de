/*
 * Pins down the text of the XML bin built from a name and a list of media paths. One test compares
 * a whole document, the others check its line counts, its fallback names and the escaping helper
 * by itself.
 */
#include "zorvin/transcript/edit_adjacent.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

namespace edit = zorvin::edit_adjacent;

// The same file name is escaped in two ways: as XML text in the name element and as
// percent-encoded UTF-8 bytes in the URL, where é becomes %C3%A9 while ~ - . _ stay as they are.
TEST(EditBin, WholeDocumentByteForByte) {
    const std::string xml =
        edit::build_fcp7_xml_bin("A & B", {"/v/My Clip (1).mov", "/v/it's \"é\" <1>~-._.mp4"});
    EXPECT_EQ(xml,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<!DOCTYPE xmeml>\n"
              "<xmeml version=\"5\">\n"
              "  <bin>\n"
              "    <name>A &amp; B</name>\n"
              "    <children>\n"
              "      <clip>\n"
              "        <name>My Clip (1).mov</name>\n"
              "        <pathurl>file:///v/My%20Clip%20%281%29.mov</pathurl>\n"
              "      </clip>\n"
              "      <clip>\n"
              "        <name>it&apos;s &quot;é&quot; &lt;1&gt;~-._.mp4</name>\n"
              "        <pathurl>file:///v/it%27s%20%22%C3%A9%22%20%3C1%3E~-._.mp4</pathurl>\n"
              "      </clip>\n"
              "    </children>\n"
              "  </bin>\n"
              "</xmeml>\n");
}

TEST(EditBin, LineCountsAndOddNames) {
    const auto lines = [](const std::string& s) { return std::count(s.begin(), s.end(), '\n'); };
    // An empty bin has nine lines and a clip adds four, hence 9, 13 and 17.
    EXPECT_EQ(lines(edit::build_fcp7_xml_bin("b", {})), 9);
    EXPECT_EQ(lines(edit::build_fcp7_xml_bin("b", {"/a.mov"})), 13);
    EXPECT_EQ(lines(edit::build_fcp7_xml_bin("b", {"/a.mov", "/b.mov"})), 17);

    // A path without a file name, or with one that is not valid UTF-8, is shown as "clip". In the
    // URL the bad byte becomes U+FFFD, encoded as %EF%BF%BD.
    const std::string root = edit::build_fcp7_xml_bin("b", {"/", "/x/\xff.mov", "rel/a b:c%.mov"});
    EXPECT_NE(root.find("<name>clip</name>\n        <pathurl>file:///</pathurl>"),
              std::string::npos);
    EXPECT_NE(root.find("<name>clip</name>\n        <pathurl>file:///x/%EF%BF%BD.mov</pathurl>"),
              std::string::npos);
    EXPECT_NE(root.find("<pathurl>file://rel/a%20b%3Ac%25.mov</pathurl>"), std::string::npos);
    EXPECT_TRUE(root.ends_with("</xmeml>\n"));
}

TEST(EditBin, EscapeTouchesOnlyTheFiveCharacters) {
    EXPECT_EQ(edit::xml_escape("<a href=\"x\">'&'</a>\t\x01"),
              "&lt;a href=&quot;x&quot;&gt;&apos;&amp;&apos;&lt;/a&gt;\t\x01");
}

}  // namespace
