// A linear pre-pass over TOML text that measures keys and nesting the way the
// parser will build them, skipping strings and comments, then the parse.
#include "base/toml/bounded_parse.hpp"

#include <optional>
#include <vector>

namespace zorvin::toml_record {
namespace {

// Refuses TOML text whose dotted keys or nesting exceed fixed limits before handing it to the
// parser. ShapeScan::run walks the bytes once, counting the parts of the current key chain, the
// parts of the latest table header and the levels of open brackets; part() and open() test the
// sums. The first breach ends the scan and is returned with its position. Malformed text is not
// judged here but left to toml::parse, whose exception parse_bounded turns into the same
// SyntaxError.
bool is_bare_key_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}

class ShapeScan {
  public:
    explicit ShapeScan(std::string_view text) : text_(text) {}

    std::optional<SyntaxError> run() {
        while (at_ < text_.size() && !error_) {
            const char c = text_[at_];
            // Blanks leave the chain and line_start_ alone, so "a . b" is one key and an indented
            // header is still a header.
            if (c == ' ' || c == '\t' || c == '\r') {
                advance();
                continue;
            }
            const bool first_on_line = line_start_;
            line_start_ = false;
            if (c == '\n') {
                advance();
                line_start_ = true;
                end_chain();
            } else if (c == '#') {
                while (at_ < text_.size() && text_[at_] != '\n')
                    advance();
                end_chain();
            } else if (c == '"' || c == '\'') {
                const Spot spot = here();
                skip_string(c);
                // A quoted name is one part, whatever dots it contains. String values come through
                // here as well.
                part(spot);
            } else if (is_bare_key_char(c)) {
                const Spot spot = here();
                while (at_ < text_.size() && is_bare_key_char(text_[at_]))
                    advance();
                part(spot);
            } else if (c == '.') {
                advance();
                // A dot joins parts only straight after a part; any other dot breaks the chain.
                if (after_part_) {
                    after_part_ = false;
                    after_dot_ = true;
                } else {
                    end_chain();
                }
            } else if (c == '=') {
                advance();
                const std::size_t key_parts = chain_parts_;
                end_chain();
                // Set after end_chain(), which clears it. For "a.b = [" it holds 2 when the
                // bracket arrives.
                pending_key_parts_ = key_parts;
            } else if (c == '[' && first_on_line && open_.empty()) {
                // With a bracket still open, "[" at the start of a line is a nested array, hence
                // the test for an empty open_.
                advance();
                if (at_ < text_.size() && text_[at_] == '[')
                    advance();
                end_chain();
                in_header_ = true;
                // A header names its path from the root, so the previous table's parts no longer
                // count.
                header_parts_ = 0;
            } else if (c == ']' && in_header_) {
                advance();
                // Read before end_chain() clears it. The second bracket of "]]" goes to close(),
                // which finds open_ empty and changes nothing.
                header_parts_ = chain_parts_;
                in_header_ = false;
                end_chain();
            } else if (c == '[' || c == '{') {
                const Spot spot = here();
                advance();
                open(spot);
            } else if (c == ']' || c == '}') {
                advance();
                close();
            } else {
                advance();
                end_chain();
            }
        }
        return error_;
    }

  private:
    struct Spot {
        std::size_t line;
        std::size_t column;
    };

    Spot here() const { return {line_, column_}; }

    // Every move goes through here to keep line and column right, also inside strings. Columns
    // count bytes from 1.
    void advance() {
        if (text_[at_] == '\n') {
            line_ += 1;
            column_ = 1;
        } else {
            column_ += 1;
        }
        at_ += 1;
    }

    // A string of either quote; triple quotes open a multi-line one. Only
    // basic strings have escapes. An unclosed string ends the scan; the
    // parser reports it.
    void skip_string(char quote) {
        const bool multi_line = text_.substr(at_, 3) == std::string(3, quote);
        const std::size_t quotes = multi_line ? 3 : 1;
        for (std::size_t i = 0; i < quotes; ++i)
            advance();
        while (at_ < text_.size()) {
            const char c = text_[at_];
            // Skips the escaped character too, so that \" does not close the string.
            if (c == '\\' && quote == '"') {
                advance();
                if (at_ < text_.size())
                    advance();
                continue;
            }
            // The newline is left unread, so run() sees it and starts a new line.
            if (c == '\n' && !multi_line)
                return;
            if (c == quote && (!multi_line || text_.substr(at_, 3) == std::string(3, quote))) {
                for (std::size_t i = 0; i < quotes; ++i)
                    advance();
                // A multi-line string may end in up to two more quotes.
                while (multi_line && at_ < text_.size() && text_[at_] == quote)
                    advance();
                return;
            }
            advance();
        }
    }

    void part(Spot spot) {
        // A part with no dot before it starts a new chain. Bare values such as numbers are counted
        // like keys.
        chain_parts_ = after_dot_ ? chain_parts_ + 1 : 1;
        after_part_ = true;
        after_dot_ = false;
        pending_key_parts_ = 0;
        if (chain_parts_ > kMaxKeyParts)
            fail(spot, "dotted key of more than " + std::to_string(kMaxKeyParts) + " parts");
        else
            check_depth(spot, chain_parts_);
    }

    void end_chain() {
        chain_parts_ = 0;
        after_part_ = false;
        after_dot_ = false;
        pending_key_parts_ = 0;
    }

    // An array or inline table opens one level, plus the parts of the key it
    // is the value of.
    void open(Spot spot) {
        // Read before end_chain() clears it. The array in "a.b = [" adds 1 + 2 = 3 levels.
        const std::size_t levels = 1 + pending_key_parts_;
        end_chain();
        open_.push_back(levels);
        open_levels_ += levels;
        check_depth(spot, 0);
    }

    void close() {
        end_chain();
        // An unmatched bracket is ignored, as is a closing bracket of the other kind.
        if (open_.empty())
            return;
        open_levels_ -= open_.back();
        open_.pop_back();
    }

    void check_depth(Spot spot, std::size_t key_parts) {
        const std::size_t table_levels = in_header_ ? 0 : header_parts_;
        // Under [a.b], the line "c.d = [[1]]" reaches 2 + 2 = 4 at the key, 2 + 3 = 5 at the first
        // bracket, 6 at the second and 7 at the number.
        if (table_levels + open_levels_ + key_parts > kMaxNesting)
            fail(spot, "nesting deeper than " + std::to_string(kMaxNesting) + " levels");
    }

    void fail(Spot spot, std::string description) {
        error_ = SyntaxError{std::move(description), spot.line, spot.column};
    }

    std::string_view text_;
    std::size_t at_ = 0;
    std::size_t line_ = 1;
    std::size_t column_ = 1;
    bool line_start_ = true;
    bool in_header_ = false;
    std::size_t header_parts_ = 0;
    std::size_t chain_parts_ = 0;
    bool after_part_ = false;
    bool after_dot_ = false;
    // Nonzero only between "=" and the start of the value.
    std::size_t pending_key_parts_ = 0;
    std::vector<std::size_t> open_;  // levels each open array or inline table adds
    // The sum of open_, kept so that each depth check needs no loop.
    std::size_t open_levels_ = 0;
    std::optional<SyntaxError> error_;
};

}  // namespace

std::expected<toml::table, SyntaxError> parse_bounded(std::string_view text,
                                                      std::string_view source_name) {
    if (auto refused = ShapeScan(text).run())
        return std::unexpected(std::move(*refused));
    try {
        return toml::parse(text, source_name);
    } catch (const toml::parse_error& e) {
        const toml::source_position at = e.source().begin;
        // The description is copied because the exception that holds it ends with this handler.
        return std::unexpected(SyntaxError{std::string(e.description()), at.line, at.column});
    }
}

}  // namespace zorvin::toml_record
