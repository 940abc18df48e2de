// The pattern engine of `pattern`, `patternProperties` and the "regex"
// format: ECMA-262 syntax (as with the "u" flag: code points, only syntax
// characters escaped as themselves, so `\Z` is refused) compiled by
// Thompson's construction to a program for a Pike-style machine, which
// follows every alternative at once. A search costs at most subject length ×
// program size steps and uses no recursion, whatever the pattern, so no
// pattern can take exponential time or overflow a stack (std::regex recurses
// and overflows on patterns like `(a*)*b` within a few hundred characters).
//
// Refused (they would need backtracking): back-references and look-around
// assertions. Also refused: Unicode property escapes, repetition counts
// above 1,000, patterns nested deeper than 64 groups or whose program exceeds
// 20,000 instructions after counted repetition. A refused pattern also fails
// the "regex" format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace zorvin::json_schema::regex {

struct Program;

// Why a pattern cannot be compiled.
enum class RegexError {
    UnmatchedParenthesis,  // "unmatched )"
    NestedTooDeeply,       // more than 64 groups within each other
    NothingToRepeat,       // a quantifier after nothing, an assertion or another quantifier
    CountsOutOfOrder,      // "{3,2}"
    CountTooLarge,         // a count above 1,000
    LookAround,
    InvalidGroupName,
    InvalidGroup,  // "(?" followed by none of ":", "<name>" or a look-around
    UnterminatedGroup,
    UnterminatedClass,
    ClassEscapeInRange,  // "[\d-z]"
    RangeOutOfOrder,     // "[z-a]"
    InvalidEscape,
    TrailingBackslash,
    BackReference,
    PropertyEscape,  // "\p{L}"
    TooComplex,      // the program passes 20,000 instructions
};

// The sentence for messages ("nothing to repeat").
std::string_view message(RegexError error);

class Regex {
  public:
    static std::expected<Regex, RegexError> compile(std::string_view pattern);

    // Whether the pattern matches anywhere in `subject` (UTF-8; bytes that are
    // not UTF-8 read as U+FFFD); nullopt when the search would take more
    // than `max_steps` steps (subject length × program size).
    std::optional<bool> search(std::string_view subject, std::size_t max_steps) const;

  private:
    explicit Regex(std::shared_ptr<const Program> program) : program_(std::move(program)) {}
    std::shared_ptr<const Program> program_;
};

}  // namespace zorvin::json_schema::regex
