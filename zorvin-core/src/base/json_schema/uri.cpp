/*
 * Splits URI text into parts, checks their characters, and resolves references against a base.
 * split_uri cuts the text into UriParts, keeping an absent part distinct from an empty one, and
 * join_uri puts the delimiters back accordingly. resolve_uri splits both inputs, picks each part
 * from the reference or the base, removes dot segments from a newly built path and joins the
 * result without validating it. is_uri and is_uri_reference start from the same split and hand the
 * parts to valid_parts.
 */
#include "uri.hpp"

#include <cctype>
#include <vector>

namespace zorvin::json_schema {
namespace {

bool is_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_hex(char c) {
    // isxdigit is undefined for negative values other than EOF, so a char with its high bit set
    // must pass through unsigned char first.
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

bool is_scheme(std::string_view s) {
    if (s.empty() || !is_alpha(s[0]))
        return false;
    for (const char c : s)
        if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.')
            return false;
    return true;
}

// unreserved, sub-delims, ":" and "@" (pchar without the escape), plus the
// extra characters each component allows.
bool is_pchar(char c) {
    if (is_alpha(c) || is_digit(c))
        return true;
    switch (c) {
        case '-':
        case '.':
        case '_':
        case '~':
        case '!':
        case '$':
        case '&':
        case '\'':
        case '(':
        case ')':
        case '*':
        case '+':
        case ',':
        case ';':
        case '=':
        case ':':
        case '@':
            return true;
        default:
            return false;
    }
}

bool valid_component(std::string_view s, std::string_view extra) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '%') {
            // Both digits must lie inside the component: "%4" has size 2, so i + 2 reaches the end
            // and it fails, while "%41" passes.
            if (i + 2 >= s.size() || !is_hex(s[i + 1]) || !is_hex(s[i + 2]))
                return false;
            i += 2;
        } else if (!is_pchar(c) && extra.find(c) == std::string_view::npos) {
            return false;
        }
    }
    return true;
}

bool valid_authority(std::string_view a) {
    // userinfo "@" host ":" port, where the host may be an IP literal in [].
    const auto at = a.rfind('@');
    std::string_view host = at == std::string_view::npos ? a : a.substr(at + 1);
    if (at != std::string_view::npos && !valid_component(a.substr(0, at), ""))
        return false;
    if (!host.empty() && host.front() == '[') {
        const auto close = host.find(']');
        if (close == std::string_view::npos)
            return false;
        for (const char c : host.substr(1, close - 1))
            if (!is_hex(c) && c != ':' && c != '.' && c != 'v' && c != 'V')
                return false;
        // Drops the literal before the port search, so its own colons can't be taken for the
        // port's: "[::1]:8080" leaves ":8080".
        host = host.substr(close + 1);
        if (!host.empty() && host.front() != ':')
            return false;
    }
    const auto colon = host.rfind(':');
    if (colon != std::string_view::npos) {
        for (const char c : host.substr(colon + 1))
            if (!is_digit(c))
                return false;
        host = host.substr(0, colon);
    }
    // With the port cut off, another ":" is an error: "a:b:80" leaves "a:b". The explicit search
    // is needed because valid_component accepts ":" and "@".
    return host.find_first_of(":@") == std::string_view::npos && valid_component(host, "");
}

bool valid_parts(const UriParts& p, std::string_view text) {
    // A relative reference may not put ":" in its first path segment (it
    // would read as a scheme).
    if (!p.scheme && !p.authority) {
        // Without a slash, substr takes the whole path, so "1a:b", whose prefix is no scheme, is
        // refused, while "a/b:c" passes.
        const auto slash = p.path.find('/');
        if (p.path.substr(0, slash).find(':') != std::string::npos)
            return false;
    }
    if (p.scheme && !is_scheme(*p.scheme))
        return false;
    if (p.authority && !valid_authority(*p.authority))
        return false;
    if (text.find_first_of(" \"<>\\^`{|}") != std::string_view::npos)
        return false;
    return valid_component(p.path, "/") && (!p.query || valid_component(*p.query, "/?")) &&
           (!p.fragment || valid_component(*p.fragment, "/?"));
}

// Rewrites the path in place, segment by segment: "/a/b/../c" splits into a, b, "..", c and ends
// as "/a/c". Empty segments are kept, so a trailing slash survives.
void remove_dot_segments(std::string& path) {
    const bool absolute = !path.empty() && path[0] == '/';
    std::vector<std::string> segments;
    std::size_t start = absolute ? 1 : 0;
    // Runs one step past the last character so that the final segment is pushed too.
    for (std::size_t i = start; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            segments.push_back(path.substr(start, i - start));
            start = i + 1;
        }
    }
    std::vector<std::string> out;
    bool ends_in_directory = false;
    for (std::size_t k = 0; k < segments.size(); ++k) {
        const auto& s = segments[k];
        const bool last = k + 1 == segments.size();
        if (s == ".") {
            ends_in_directory = last;
        } else if (s == "..") {
            // A ".." with nothing left to remove is dropped, so "/../a" becomes "/a".
            if (!out.empty())
                out.pop_back();
            ends_in_directory = last;
        } else {
            out.push_back(s);
            ends_in_directory = false;
        }
    }
    std::string result = absolute ? "/" : "";
    for (std::size_t k = 0; k < out.size(); ++k) {
        if (k > 0)
            result += '/';
        result += out[k];
    }
    // A final "." or ".." names a directory and keeps its slash: "/a/b/.." gives "/a/". With no
    // segments left, "/a/.." is already "/" and needs no second one.
    if (ends_in_directory && !out.empty())
        result += '/';
    path = std::move(result);
}

}  // namespace

UriParts split_uri(std::string_view text) {
    UriParts parts;
    // The fragment goes first because it may hold "?", then the query, which may hold ":" and "/";
    // the searches for scheme and authority then see neither.
    if (const auto hash = text.find('#'); hash != std::string_view::npos) {
        parts.fragment = std::string(text.substr(hash + 1));
        text = text.substr(0, hash);
    }
    if (const auto question = text.find('?'); question != std::string_view::npos) {
        parts.query = std::string(text.substr(question + 1));
        text = text.substr(0, question);
    }
    const auto colon = text.find(':');
    if (colon != std::string_view::npos && is_scheme(text.substr(0, colon)) &&
        text.substr(0, colon).find('/') == std::string_view::npos) {
        parts.scheme = std::string(text.substr(0, colon));
        text = text.substr(colon + 1);
    }
    if (text.starts_with("//")) {
        text = text.substr(2);
        const auto slash = text.find('/');
        // An empty authority still counts as present: "///a" gives "" and the path "/a".
        parts.authority = std::string(text.substr(0, slash));
        text = slash == std::string_view::npos ? std::string_view() : text.substr(slash);
    }
    parts.path = std::string(text);
    return parts;
}

std::string join_uri(const UriParts& p) {
    std::string out;
    if (p.scheme)
        out += *p.scheme + ":";
    if (p.authority)
        out += "//" + *p.authority;
    out += p.path;
    if (p.query)
        out += "?" + *p.query;
    if (p.fragment)
        out += "#" + *p.fragment;
    return out;
}

std::string resolve_uri(std::string_view base_text, std::string_view reference) {
    const UriParts base = split_uri(base_text);
    UriParts ref = split_uri(reference);
    UriParts target;
    if (ref.scheme) {
        target = std::move(ref);
        remove_dot_segments(target.path);
        return join_uri(target);
    }
    target.scheme = base.scheme;
    if (ref.authority) {
        target.authority = ref.authority;
        target.path = ref.path;
        remove_dot_segments(target.path);
        target.query = ref.query;
    } else {
        target.authority = base.authority;
        if (ref.path.empty()) {
            // An empty reference path keeps the base path as it is, and the base query too unless
            // the reference brings its own.
            target.path = base.path;
            target.query = ref.query ? ref.query : base.query;
        } else {
            if (ref.path.front() == '/') {
                target.path = ref.path;
            } else if (base.authority && base.path.empty()) {
                // This base has no slash to merge at; without the added one, host "h" and
                // reference "x" would join as "hx".
                target.path = "/" + ref.path;
            } else {
                // The reference replaces what follows the last slash of the base: "/a/b" with
                // "../c" merges to "/a/../c", which then shrinks to "/c".
                const auto slash = base.path.rfind('/');
                target.path =
                    (slash == std::string::npos ? std::string() : base.path.substr(0, slash + 1)) +
                    ref.path;
            }
            remove_dot_segments(target.path);
            target.query = ref.query;
        }
    }
    // The base's fragment is never carried over.
    target.fragment = ref.fragment;
    return join_uri(target);
}

std::string_view without_fragment(std::string_view uri) {
    // Without a "#", find gives npos and substr returns the whole text. The view is valid only as
    // long as the caller's characters.
    return uri.substr(0, uri.find('#'));
}

std::string_view fragment_of(std::string_view uri) {
    const auto hash = uri.find('#');
    return hash == std::string_view::npos ? std::string_view() : uri.substr(hash + 1);
}

std::optional<std::string> percent_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size() || !is_hex(text[i + 1]) || !is_hex(text[i + 2]))
            return std::nullopt;
        // The digits are already checked, so stoi can't throw. Decoded bytes are not scanned
        // again: "%2541" gives "%41".
        out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
        i += 2;
    }
    return out;
}

bool is_uri(std::string_view text) {
    const UriParts parts = split_uri(text);
    return parts.scheme.has_value() && valid_parts(parts, text);
}

bool is_uri_reference(std::string_view text) {
    return valid_parts(split_uri(text), text);
}

}  // namespace zorvin::json_schema
