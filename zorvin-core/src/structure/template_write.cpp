// Writing a profile as a structure template: plain text in a fixed layout,
// so the same profile always gives the same bytes.
#include <algorithm>
#include <array>

#include "zorvin/structure/structure_template.hpp"

namespace zorvin::structure_profile {
namespace {

constexpr std::string_view kHexDigits = "0123456789ABCDEF";

// A TOML basic string.
void append_quoted(std::string& out, std::string_view value) {
    out += '"';
    for (const char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        // The switch works on the plain char, the range test below on the unsigned value: where
        // char is signed, bytes from 0x80 up would be negative and pass for control characters. As
        // it is, UTF-8 sequences are copied through unchanged.
        switch (ch) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    out += "\\u00";
                    out += kHexDigits[c >> 4];
                    out += kHexDigits[c & 0xF];
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
}

// An empty key is not bare, so it gets written as "". A dot is refused as well, since an unquoted
// a.b would mean a nested table in TOML.
bool is_bare_key(std::string_view key) {
    return !key.empty() && std::ranges::all_of(key, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '-';
    });
}

// The key is written without quotes or checks, so callers must pass a valid bare key.
void append_line(std::string& out, std::string_view key, std::string_view value) {
    out += key;
    out += " = ";
    append_quoted(out, value);
    out += '\n';
}

void append_rules(std::string& out, std::string_view table, const std::vector<PathRule>& rules) {
    for (const PathRule& rule : rules) {
        out += "\n[[";
        out += table;
        out += "]]\n";
        // The pattern goes out as "match" whichever key it was read from; validated_rules accepts
        // that key, so the rule reads back the same.
        append_line(out, "match", rule.pattern);
        append_line(out, "dest", rule.dest);
    }
}

// The pairs are views into the map, which must outlive them and stay unchanged meanwhile. Sorting
// by key makes the output independent of the map's own iteration order.
std::vector<std::pair<std::string_view, std::string_view>> sorted_pairs(const CategoryMap& map) {
    std::vector<std::pair<std::string_view, std::string_view>> pairs(map.begin(), map.end());
    std::ranges::sort(pairs, {}, &std::pair<std::string_view, std::string_view>::first);
    return pairs;
}

}  // namespace

// The returned views point into the profile, so do not pass a temporary and keep the result.
std::vector<std::pair<std::string_view, std::string_view>> type_map_pairs(
    const StructureProfile& profile) {
    return sorted_pairs(profile.type_map);
}

std::string to_toml_string(const StructureProfile& profile) {
    std::string out;
    // id and title have to come before the first table header; in TOML, a key after a header
    // belongs to that table.
    append_line(out, "id", profile.id);
    append_line(out, "title", profile.title);
    out += '\n';
    for (const ProfileFolder& folder : profile.folders) {
        out += "[[folders]]\n";
        append_line(out, "path", folder.path);
        append_line(out, "purpose", folder.purpose);
        out += '\n';
    }
    out += "[type_map]\n";
    for (const auto& [category, folder] : type_map_pairs(profile)) {
        if (is_bare_key(category)) {
            out += category;
        } else {
            append_quoted(out, category);
        }
        out += " = ";
        append_quoted(out, folder);
        out += '\n';
    }
    append_rules(out, "glob_rules", profile.glob_rules);
    append_rules(out, "date_bucket_rules", profile.date_bucket_rules);
    for (const auto& [category, dest] : sorted_pairs(profile.category_overrides)) {
        out += "\n[[category_overrides]]\n";
        append_line(out, "category", category);
        append_line(out, "dest", dest);
    }
    return out;
}

}  // namespace zorvin::structure_profile
