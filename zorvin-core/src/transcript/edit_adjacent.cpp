/*
 * Builds an FCP7 XML (xmeml) document holding one bin with a list of clips, so that an editing
 * program can import them. Each clip contributes a display name and a file URL, in the order given
 * and with duplicates kept. Text is XML-escaped on its way in, and paths are percent-encoded
 * before that. Nothing is written to disk; the caller gets the finished string.
 */
#include "zorvin/transcript/edit_adjacent.hpp"

#include <optional>

#include "zorvin/base/paths.hpp"
#include "zorvin/base/text.hpp"

namespace zorvin::edit_adjacent {

namespace {

// The slash is kept so that a path still reads as a path inside the URL.
bool is_unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '/' || c == '_' || c == '~';
}

// Every byte outside letters, digits and "-./_~" as %XX, so spaces, ":" and
// each byte of a multi-byte character are encoded.
std::string percent_encode(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(bytes.size());
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (is_unreserved(c)) {
            encoded += ch;
        } else {
            // Works byte by byte: a space becomes %20, and "é", two bytes in UTF-8, becomes
            // %C3%A9.
            encoded += '%';
            encoded += kHex[c >> 4];
            encoded += kHex[c & 0x0F];
        }
    }
    return encoded;
}

std::string clip_name(const std::filesystem::path& clip) {
    const std::optional<std::string> name = paths::file_name(clip);
    if (!name || !text::is_valid_utf8(*name))
        return "clip";
    return *name;
}

}  // namespace

std::string xml_escape(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            // Each input character is handled once, so the ampersands added here are not escaped
            // again. Text that is already escaped does change: "&lt;" becomes "&amp;lt;".
            case '&':
                escaped += "&amp;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            case '"':
                escaped += "&quot;";
                break;
            case '\'':
                escaped += "&apos;";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

std::string build_fcp7_xml_bin(std::string_view bin_name,
                               const std::vector<std::filesystem::path>& clips) {
    std::string xml;
    // A rough guess to save reallocations; longer paths just make the string grow.
    xml.reserve(256 + 128 * clips.size());
    xml += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    xml += "<!DOCTYPE xmeml>\n";
    xml += "<xmeml version=\"5\">\n";
    xml += "  <bin>\n";
    xml += "    <name>" + xml_escape(bin_name) + "</name>\n";
    xml += "    <children>\n";
    for (const auto& clip : clips) {
        xml += "      <clip>\n";
        xml += "        <name>" + xml_escape(clip_name(clip)) + "</name>\n";
        xml += "        <pathurl>file://" + xml_escape(percent_encode(paths::display(clip))) +
               "</pathurl>\n";
        xml += "      </clip>\n";
    }
    xml += "    </children>\n";
    xml += "  </bin>\n";
    xml += "</xmeml>\n";
    return xml;
}

}  // namespace zorvin::edit_adjacent
