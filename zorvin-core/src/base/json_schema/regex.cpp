// A pattern is parsed into a small tree, compiled into instructions
// (Thompson's construction) and run by a Pike machine: the set of live
// instruction positions advances one code point at a time, each position at
// most once per step, so the work is linear in the subject.
#include "regex.hpp"

#include <utility>

namespace zorvin::json_schema::regex {

namespace {

// Depth 0 is the pattern itself and each group adds one, so 64 nested groups parse and a 65th is
// refused. The parser calls itself once per level, which makes this the bound on its recursion.
constexpr std::size_t kMaxNesting = 64;
// Compared with the code before the final Match is appended. It is needed besides kMaxCount
// because nested counts multiply: `(?:a{1000}){1000}` keeps both counts in range yet would unroll
// to a million instructions.
constexpr std::size_t kMaxInstructions = 20'000;
constexpr std::uint32_t kMaxCount = 1'000;
// Marks an open-ended Repeat. number() clamps to one below it, so a count written in the pattern
// cannot be mistaken for it.
constexpr std::uint32_t kInfinite = UINT32_MAX;

using Range = std::pair<char32_t, char32_t>;

// A set of ranges, itself possibly negated (\D inside [...]).
struct ClassItem {
    std::vector<Range> ranges;
    bool negated = false;

    // The final comparison flips the answer for a negated item; an item with no ranges matches
    // nothing, or everything when negated.
    bool matches(char32_t c) const {
        bool in = false;
        for (const auto& [low, high] : ranges)
            in = in || (c >= low && c <= high);
        return in != negated;
    }
};

// A whole bracket expression, or a lone class escape wrapped as one item. Negation applies at both
// levels: in `[^\D]` the digit 5 fails the negated item, and the outer negation turns that into a
// match.
struct CharClass {
    std::vector<ClassItem> items;
    bool negated = false;

    bool matches(char32_t c) const {
        bool in = false;
        for (const ClassItem& item : items)
            in = in || item.matches(c);
        return in != negated;
    }
};

ClassItem digits(bool negated) {
    return {{{U'0', U'9'}}, negated};
}
ClassItem word(bool negated) {
    return {{{U'0', U'9'}, {U'A', U'Z'}, {U'_', U'_'}, {U'a', U'z'}}, negated};
}
// The first range runs from tab through line feed, vertical tab and form feed to carriage return.
// The line terminators U+2028 and U+2029 are included as well.
ClassItem space(bool negated) {
    return {{{U'\t', U'\r'},
             {U' ', U' '},
             {0xA0, 0xA0},
             {0x1680, 0x1680},
             {0x2000, 0x200A},
             {0x2028, 0x2029},
             {0x202F, 0x202F},
             {0x205F, 0x205F},
             {0x3000, 0x3000},
             {0xFEFF, 0xFEFF}},
            negated};
}

// ASCII letters, digits and underscore, with no Unicode letters. The same set serves `\w`, the
// word boundary tests in search and, in part, group names.
bool is_word(char32_t c) {
    return word(false).matches(c);
}
// The code points that `.` refuses to match.
bool is_line_terminator(char32_t c) {
    return c == U'\n' || c == U'\r' || c == 0x2028 || c == 0x2029;
}

}  // namespace

// Char, Any and Class consume one code point and are tested in the main loop of search. The others
// consume nothing and are resolved at once by its `add` helper.
enum class Op : std::uint8_t {
    Char,
    Any,
    Class,
    Split,
    Jump,
    Match,
    Start,
    End,
    WordBoundary,
    NotWordBoundary,
};

// An instruction that names no target continues at the next index, so the order of the code
// matters as much as the targets do.
struct Instruction {
    Op op;
    char32_t c = 0;
    std::uint32_t x = 0;  // Class: the class; Split/Jump: a target
    std::uint32_t y = 0;  // Split: the other target
};

// The parser fills `classes` while it reads the pattern and the emitter then fills `code`. Class
// instructions refer to `classes` by index, so entries must not be reordered or removed.
struct Program {
    std::vector<Instruction> code;
    std::vector<CharClass> classes;
};

namespace {

// The syntax tree, with children held by value. `c` belongs to Char, `cls` to Class, and `min` and
// `max` to Repeat, which has exactly one child; Concat keeps its children in matching order.
struct Node {
    enum class Kind { Empty, Char, Any, Class, Start, End, WordB, NotWordB, Concat, Alt, Repeat };
    Kind kind = Kind::Empty;
    char32_t c = 0;
    std::uint32_t cls = 0;
    std::uint32_t min = 0;
    std::uint32_t max = 0;
    std::vector<Node> kids;
};

Node leaf(Node::Kind kind, char32_t c = 0, std::uint32_t cls = 0) {
    Node node;
    node.kind = kind;
    node.c = c;
    node.cls = cls;
    return node;
}

// Used for both patterns and subjects, so the two are compared code point by code point. Positions
// in the result are not byte offsets.
std::vector<char32_t> decode(std::string_view s) {
    std::vector<char32_t> out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        // The high bits of the lead byte give the sequence length. A stray continuation byte fits
        // none of the shapes and gets 0, which the check below turns into a replacement character.
        std::size_t len = b < 0x80         ? 1
                          : (b >> 5) == 6  ? 2
                          : (b >> 4) == 14 ? 3
                          : (b >> 3) == 30 ? 4
                                           : 0;
        // Keeps the payload bits of the lead byte; continuation bytes add six each. For C3 A9 this
        // is 3, then (3 << 6) | 0x29 = 0xE9.
        char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
        // The length test must come before the loop, which would otherwise read past the end on a
        // sequence cut short.
        bool ok = len != 0 && i + len <= s.size();
        for (std::size_t k = 1; ok && k < len; ++k) {
            const auto cont = static_cast<unsigned char>(s[i + k]);
            ok = (cont & 0xC0) == 0x80;
            c = (c << 6) | (cont & 0x3F);
        }
        // Skips one byte rather than the announced length, so a valid character right after a
        // broken lead byte is still read: E2 28 gives U+FFFD and then "(".
        if (!ok) {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        out.push_back(c);
        i += len;
    }
    return out;
}

// Recursive descent over the decoded pattern, with `i_` as the single cursor: disjunction calls
// alternative, which calls term, then atom, and a group leads back to disjunction. Errors pass
// straight up, and the program must outlive the parser because classes are stored in it during the
// parse.
class Parser {
  public:
    Parser(std::vector<char32_t> pattern, Program& program)
        : p_(std::move(pattern)), program_(program) {}

    std::expected<Node, RegexError> parse() {
        auto node = disjunction(0);
        if (!node)
            return node;
        // The alternatives stop early only at a ")" that no group opened.
        if (i_ < p_.size())
            return std::unexpected(RegexError::UnmatchedParenthesis);
        return node;
    }

  private:
    using Result = std::expected<Node, RegexError>;

    bool at_end() const { return i_ >= p_.size(); }
    // Past the end this yields 0, which a NUL in the pattern yields too. Code that must tell them
    // apart asks at_end() first.
    char32_t peek(std::size_t ahead = 0) const {
        return i_ + ahead < p_.size() ? p_[i_ + ahead] : 0;
    }
    bool take(char32_t c) {
        if (at_end() || p_[i_] != c)
            return false;
        ++i_;
        return true;
    }

    // Reads branches up to a ")" or the end and leaves the ")" for the caller. A single branch is
    // returned without an Alt around it, so an Alt node has at least two children, as the
    // emitter's alternation expects.
    Result disjunction(std::size_t depth) {
        if (depth > kMaxNesting)
            return std::unexpected(RegexError::NestedTooDeeply);
        Node alt = leaf(Node::Kind::Alt);
        while (true) {
            auto branch = alternative(depth);
            if (!branch)
                return branch;
            alt.kids.push_back(std::move(*branch));
            if (!take(U'|'))
                break;
        }
        if (alt.kids.size() == 1)
            return std::move(alt.kids.front());
        return alt;
    }

    // May return a Concat without children, which matches the empty string. That is how `a|`, `()`
    // and the empty pattern are accepted.
    Result alternative(std::size_t depth) {
        Node seq = leaf(Node::Kind::Concat);
        while (!at_end() && peek() != U'|' && peek() != U')') {
            auto term = this->term(depth);
            if (!term)
                return term;
            seq.kids.push_back(std::move(*term));
        }
        return seq;
    }

    Result term(std::size_t depth) {
        // Assertions take no quantifier.
        if (take(U'^'))
            return no_quantifier(leaf(Node::Kind::Start));
        if (take(U'$'))
            return no_quantifier(leaf(Node::Kind::End));
        // Boundaries must be caught before atom(), whose escape reader would take `\b` for a
        // backspace.
        if (peek() == U'\\' && (peek(1) == U'b' || peek(1) == U'B')) {
            const bool boundary = peek(1) == U'b';
            i_ += 2;
            return no_quantifier(leaf(boundary ? Node::Kind::WordB : Node::Kind::NotWordB));
        }
        auto atom = this->atom(depth);
        if (!atom)
            return atom;
        return quantified(std::move(*atom));
    }

    // A "{" counts as a quantifier here only when a complete count follows; otherwise it is left
    // to be read as a literal.
    Result no_quantifier(Node node) {
        if (!at_end() && (peek() == U'*' || peek() == U'+' || peek() == U'?' ||
                          (peek() == U'{' && counted_follows())))
            return std::unexpected(RegexError::NothingToRepeat);
        return node;
    }

    // Whether "{n}", "{n,}" or "{n,m}" starts here.
    bool counted_follows() const {
        std::size_t k = i_ + 1;
        auto digits = [&] {
            const std::size_t start = k;
            while (k < p_.size() && p_[k] >= U'0' && p_[k] <= U'9')
                ++k;
            return k > start;
        };
        if (!digits())
            return false;
        if (k < p_.size() && p_[k] == U',') {
            ++k;
            digits();
        }
        return k < p_.size() && p_[k] == U'}';
    }

    // Clamping on each digit keeps the value from wrapping however many digits there are.
    // `{3,99999999999}` yields 4294967294 as its maximum, which the caller rejects as too large.
    std::uint32_t number() {
        std::uint64_t n = 0;
        while (!at_end() && peek() >= U'0' && peek() <= U'9') {
            n = std::min<std::uint64_t>(n * 10 + (peek() - U'0'), kInfinite - 1);
            ++i_;
        }
        return static_cast<std::uint32_t>(n);
    }

    // Wraps the atom in a Repeat if a quantifier follows and otherwise hands it back unchanged.
    // `?` becomes 0 to 1, `+` 1 to unbounded, `{3}` 3 to 3 and `{3,}` 3 to unbounded.
    Result quantified(Node atom) {
        std::uint32_t min = 0;
        std::uint32_t max = 0;
        if (take(U'*')) {
            max = kInfinite;
        } else if (take(U'+')) {
            min = 1;
            max = kInfinite;
        } else if (take(U'?')) {
            max = 1;
        } else if (peek() == U'{' && counted_follows()) {
            ++i_;
            min = number();
            max = min;
            if (take(U',')) {
                const bool bounded = peek() != U'}';
                max = bounded ? number() : kInfinite;
            }
            // Cannot fail, since counted_follows() has already seen the closing brace.
            take(U'}');
            // Order is judged before size, so `{5000,3}` reports counts out of order rather than a
            // count too large.
            if (max < min)
                return std::unexpected(RegexError::CountsOutOfOrder);
            if (min > kMaxCount || (max != kInfinite && max > kMaxCount))
                return std::unexpected(RegexError::CountTooLarge);
        } else {
            return atom;
        }
        take(U'?');  // lazy or greedy: the same for whether it matches
        // Runs after the optional lazy mark, so `a+?` passes and `a+?*` does not. A second counted
        // quantifier, as in `a{2}{3}`, is caught by the next call to atom().
        if (!at_end() && (peek() == U'*' || peek() == U'+' || peek() == U'?'))
            return std::unexpected(RegexError::NothingToRepeat);
        Node repeat = leaf(Node::Kind::Repeat);
        repeat.min = min;
        repeat.max = max;
        repeat.kids.push_back(std::move(atom));
        return repeat;
    }

    // Called with at least one character left that is neither "|" nor ")". Anything without a
    // special meaning here, including a "{" that starts no valid count, stands for itself.
    Result atom(std::size_t depth) {
        const char32_t c = peek();
        if (c == U'(')
            return group(depth);
        if (c == U'.') {
            ++i_;
            return leaf(Node::Kind::Any);
        }
        if (c == U'[')
            return char_class();
        if (c == U'*' || c == U'+' || c == U'?')
            return std::unexpected(RegexError::NothingToRepeat);
        if (c == U'{' && counted_follows())
            return std::unexpected(RegexError::NothingToRepeat);
        if (c == U'\\') {
            ++i_;
            ClassItem item;
            auto escaped = escape(false, item);
            if (!escaped)
                return std::unexpected(escaped.error());
            // The outer result tells failure from success and the inner optional tells a character
            // from a class escape, in which case `item` has been filled.
            if (*escaped)
                return leaf(Node::Kind::Char, **escaped);
            return class_node(CharClass{{std::move(item)}, false});
        }
        ++i_;
        return leaf(Node::Kind::Char, c);
    }

    // Returns the inner node with no mark of the group, because a search reports no captures. A
    // group name is checked for its characters and then dropped.
    Result group(std::size_t depth) {
        ++i_;  // (
        if (take(U'?')) {
            if (take(U':')) {
                // non-capturing
            } else if (peek() == U'=' || peek() == U'!' ||
                       (peek() == U'<' && (peek(1) == U'=' || peek(1) == U'!'))) {
                return std::unexpected(RegexError::LookAround);
            } else if (take(U'<')) {
                if (at_end() || peek() == U'>')
                    return std::unexpected(RegexError::InvalidGroupName);
                while (!at_end() && peek() != U'>') {
                    const char32_t n = peek();
                    if (!(n == U'_' || n == U'$' || is_word(n) || n > 0x7F))
                        return std::unexpected(RegexError::InvalidGroupName);
                    ++i_;
                }
                if (!take(U'>'))
                    return std::unexpected(RegexError::InvalidGroupName);
            } else {
                return std::unexpected(RegexError::InvalidGroup);
            }
        }
        auto inner = disjunction(depth + 1);
        if (!inner)
            return inner;
        // The disjunction stops at a ")" or at the end, so a failure here means the pattern ran
        // out.
        if (!take(U')'))
            return std::unexpected(RegexError::UnterminatedGroup);
        return inner;
    }

    // Stores the class in the program and returns a leaf holding its index. A class inside a
    // counted repetition is thus stored once, however many instructions refer to it.
    Result class_node(CharClass cls) {
        program_.classes.push_back(std::move(cls));
        return leaf(Node::Kind::Class, 0, static_cast<std::uint32_t>(program_.classes.size() - 1));
    }

    // Collects plain characters and ranges in `singles`, while class_atom() adds escapes such as
    // `\d` straight to `cls`. With nothing between the brackets, `[]` matches no character and
    // `[^]` matches any, line terminators included.
    Result char_class() {
        ++i_;  // [
        CharClass cls;
        cls.negated = take(U'^');
        ClassItem singles;
        while (true) {
            if (at_end())
                return std::unexpected(RegexError::UnterminatedClass);
            if (take(U']'))
                break;
            auto low = class_atom(cls);
            if (!low)
                return std::unexpected(low.error());
            // A "-" forms a range only with something other than "]" after it, so in `[a-]` it is
            // an ordinary character. The test for 0 sends `[a-` on to the unterminated class
            // error.
            if (peek() == U'-' && peek(1) != U']' && peek(1) != 0) {
                ++i_;
                auto high = class_atom(cls);
                if (!high)
                    return std::unexpected(high.error());
                // An empty optional on either side means a class escape such as `\d`, which has no
                // single code point to serve as a bound.
                if (!*low || !*high)
                    return std::unexpected(RegexError::ClassEscapeInRange);
                if (**high < **low)
                    return std::unexpected(RegexError::RangeOutOfOrder);
                singles.ranges.emplace_back(**low, **high);
            } else if (*low) {
                singles.ranges.emplace_back(**low, **low);
            }
        }
        cls.items.push_back(std::move(singles));
        return class_node(std::move(cls));
    }

    // One character of a class, or nullopt after adding a class escape
    // (\d, \w, \s and their negations) to `cls`.
    std::expected<std::optional<char32_t>, RegexError> class_atom(CharClass& cls) {
        const char32_t c = peek();
        ++i_;
        if (c != U'\\')
            return c;
        ClassItem item;
        auto escaped = escape(true, item);
        if (!escaped)
            return std::unexpected(escaped.error());
        if (!*escaped)
            cls.items.push_back(std::move(item));
        return *escaped;
    }

    // Reads exactly `count` digits. Running off the end fails too, because peek() then returns 0,
    // which is no hex digit.
    std::expected<std::uint32_t, RegexError> hex(std::size_t count) {
        std::uint32_t value = 0;
        for (std::size_t k = 0; k < count; ++k) {
            const char32_t h = peek();
            const int digit = h >= U'0' && h <= U'9'   ? static_cast<int>(h - U'0')
                              : h >= U'a' && h <= U'f' ? static_cast<int>(h - U'a' + 10)
                              : h >= U'A' && h <= U'F' ? static_cast<int>(h - U'A' + 10)
                                                       : -1;
            if (digit < 0)
                return std::unexpected(RegexError::InvalidEscape);
            value = value * 16 + static_cast<std::uint32_t>(digit);
            ++i_;
        }
        return value;
    }

    // After a backslash: the character it stands for, or nullopt with a
    // class escape put into `item`.
    std::expected<std::optional<char32_t>, RegexError> escape(bool in_class, ClassItem& item) {
        if (at_end())
            return std::unexpected(RegexError::TrailingBackslash);
        const char32_t c = peek();
        ++i_;
        switch (c) {
            case U'd':
            case U'D':
                item = digits(c == U'D');
                return std::nullopt;
            case U'w':
            case U'W':
                item = word(c == U'W');
                return std::nullopt;
            case U's':
            case U'S':
                item = space(c == U'S');
                return std::nullopt;
            case U't':
                return U'\t';
            case U'n':
                return U'\n';
            case U'v':
                return U'\v';
            case U'f':
                return U'\f';
            case U'r':
                return U'\r';
            case U'b':
                return U'\b';  // only reached inside a class: backspace
            case U'0':
                // A digit after `\0` would read as an octal escape, so `\01` is refused.
                if (peek() >= U'0' && peek() <= U'9')
                    return std::unexpected(RegexError::InvalidEscape);
                return U'\0';
            case U'c': {
                const char32_t letter = peek();
                if (!((letter >= U'a' && letter <= U'z') || (letter >= U'A' && letter <= U'Z')))
                    return std::unexpected(RegexError::InvalidEscape);
                ++i_;
                // Upper and lower case give the same control character: "A" is 65 and "a" is 97,
                // and both leave 1.
                return static_cast<char32_t>(letter % 32);
            }
            case U'x': {
                auto value = hex(2);
                if (!value)
                    return std::unexpected(value.error());
                return static_cast<char32_t>(*value);
            }
            case U'u':
                return unicode_escape();
            case U'-':
                if (in_class)
                    return U'-';
                return std::unexpected(RegexError::InvalidEscape);
            case U'k':
                return std::unexpected(RegexError::BackReference);
            case U'p':
            case U'P':
                return std::unexpected(RegexError::PropertyEscape);
            default:
                break;
        }
        if (c >= U'1' && c <= U'9')
            return std::unexpected(RegexError::BackReference);
        // Punctuation that may be escaped to stand for itself. Other characters that reach this
        // point are errors, so a mistyped escape is reported instead of silently becoming a
        // literal.
        static constexpr std::u32string_view kSyntax = U"^$\\.*+?()[]{}|/";
        if (kSyntax.find(c) != std::u32string_view::npos)
            return c;
        return std::unexpected(RegexError::InvalidEscape);
    }

    std::expected<std::optional<char32_t>, RegexError> unicode_escape() {
        if (take(U'{')) {
            std::uint32_t value = 0;
            std::size_t count = 0;
            while (!at_end() && peek() != U'}') {
                auto digit = hex(1);
                // Six digits cover the largest code point and keep `value` within 24 bits, so it
                // cannot overflow. Leading zeros count towards the six.
                if (!digit || ++count > 6)
                    return std::unexpected(RegexError::InvalidEscape);
                value = value * 16 + *digit;
            }
            if (!take(U'}') || count == 0 || value > 0x10FFFF)
                return std::unexpected(RegexError::InvalidEscape);
            return static_cast<char32_t>(value);
        }
        auto value = hex(4);
        if (!value)
            return std::unexpected(value.error());
        // A surrogate pair written as two escapes is one code point.
        if (*value >= 0xD800 && *value <= 0xDBFF && peek() == U'\\' && peek(1) == U'u') {
            const std::size_t back = i_;
            i_ += 2;
            auto low = hex(4);
            if (low && *low >= 0xDC00 && *low <= 0xDFFF)
                return static_cast<char32_t>(0x10000 + ((*value - 0xD800) << 10) + (*low - 0xDC00));
            // The second escape was no low surrogate, so it is given back to be parsed on its own,
            // where any error in it is reported. The first is kept as a lone surrogate.
            i_ = back;
        }
        return static_cast<char32_t>(*value);
    }

    std::vector<char32_t> p_;
    std::size_t i_ = 0;
    Program& program_;
};

// Appends the code for a tree to the program. Targets are indices because the vector may
// reallocate while it grows, and a forward target is written as 0 and patched once the position is
// known.
class Emitter {
  public:
    explicit Emitter(Program& program) : code_(program.code) {}

    bool emit(const Node& node) {
        // Tested on entry for each node, so the unrolling of large counts stops soon after the
        // limit is passed. The last few instructions may still overshoot, which is why compile()
        // checks the size again.
        if (code_.size() > kMaxInstructions)
            return false;
        switch (node.kind) {
            case Node::Kind::Empty:
                return true;
            case Node::Kind::Char:
                code_.push_back({Op::Char, node.c});
                return true;
            case Node::Kind::Any:
                code_.push_back({Op::Any});
                return true;
            case Node::Kind::Class:
                code_.push_back({Op::Class, 0, node.cls});
                return true;
            case Node::Kind::Start:
                code_.push_back({Op::Start});
                return true;
            case Node::Kind::End:
                code_.push_back({Op::End});
                return true;
            case Node::Kind::WordB:
                code_.push_back({Op::WordBoundary});
                return true;
            case Node::Kind::NotWordB:
                code_.push_back({Op::NotWordBoundary});
                return true;
            case Node::Kind::Concat:
                for (const Node& kid : node.kids)
                    if (!emit(kid))
                        return false;
                return true;
            case Node::Kind::Alt:
                return alternation(node.kids, 0);
            case Node::Kind::Repeat:
                return repeat(node);
        }
        return false;
    }

  private:
    std::uint32_t here() const { return static_cast<std::uint32_t>(code_.size()); }

    // Each branch but the last gets a Split before it and a Jump to the common end after it.
    // `a|b|c` becomes 0 Split 1/3, 1 a, 2 Jump 7, 3 Split 4/6, 4 b, 5 Jump 7, 6 c, and the code
    // continues at 7.
    bool alternation(const std::vector<Node>& kids, std::size_t from) {
        if (from + 1 == kids.size())
            return emit(kids[from]);
        const std::uint32_t split = here();
        code_.push_back({Op::Split, 0, split + 1, 0});
        if (!emit(kids[from]))
            return false;
        const std::uint32_t jump = here();
        code_.push_back({Op::Jump});
        code_[split].y = here();
        if (!alternation(kids, from + 1))
            return false;
        code_[jump].x = here();
        return true;
    }

    // Emits `min` mandatory copies of the body and then the optional part. `a{2,4}` becomes 0 a, 1
    // a, 2 Split 3/6, 3 a, 4 Split 5/6, 5 a, with both splits leaving to 6; `{0}` emits nothing.
    bool repeat(const Node& node) {
        const Node& body = node.kids.front();
        for (std::uint32_t k = 0; k < node.min; ++k)
            if (!emit(body))
                return false;
        // The loop is a Split, the body and a Jump back to the Split. `a*` becomes 0 Split 1/3, 1
        // a, 2 Jump 0, and `a+` has one mandatory copy in front.
        if (node.max == kInfinite) {
            const std::uint32_t split = here();
            code_.push_back({Op::Split, 0, split + 1, 0});
            if (!emit(body))
                return false;
            code_.push_back({Op::Jump, 0, split});
            code_[split].y = here();
            return true;
        }
        std::vector<std::uint32_t> exits;
        for (std::uint32_t k = node.min; k < node.max; ++k) {
            exits.push_back(here());
            // here() is read before the push and so still names the Split itself; one more is the
            // start of the body.
            code_.push_back({Op::Split, 0, here() + 1, 0});
            if (!emit(body))
                return false;
        }
        for (const std::uint32_t exit : exits)
            code_[exit].y = here();
        return true;
    }

    std::vector<Instruction>& code_;
};

// The live positions of one step, each at most once (a sparse set).
class ThreadList {
  public:
    // Needs one slot per instruction, since insert() indexes by position without a range check.
    // The reserved space suffices because no position is held twice.
    explicit ThreadList(std::size_t size) : index_(size, 0) { dense_.reserve(size); }
    bool insert(std::uint32_t pc) {
        // Entries of `index_` survive clear(), so each is confirmed against `dense_`. After
        // inserting 5, clearing and inserting 7, slot 0 holds 7, and the old entry for 5 pointing
        // at slot 0 is rightly rejected.
        if (index_[pc] < dense_.size() && dense_[index_[pc]] == pc)
            return false;
        index_[pc] = static_cast<std::uint32_t>(dense_.size());
        dense_.push_back(pc);
        return true;
    }
    const std::vector<std::uint32_t>& items() const { return dense_; }
    // Leaves `index_` as it is, so emptying the set does not cost time in proportion to the
    // program size.
    void clear() { dense_.clear(); }

  private:
    std::vector<std::uint32_t> index_;
    std::vector<std::uint32_t> dense_;
};

}  // namespace

// Returns views of string literals, which stay valid for the life of the program.
std::string_view message(RegexError error) {
    switch (error) {
        case RegexError::UnmatchedParenthesis:
            return "unmatched )";
        case RegexError::NestedTooDeeply:
            return "groups nested too deeply";
        case RegexError::NothingToRepeat:
            return "nothing to repeat";
        case RegexError::CountsOutOfOrder:
            return "numbers out of order in {} quantifier";
        case RegexError::CountTooLarge:
            return "repetition count too large";
        case RegexError::LookAround:
            return "look-around assertions are not supported";
        case RegexError::InvalidGroupName:
            return "invalid group name";
        case RegexError::InvalidGroup:
            return "invalid group";
        case RegexError::UnterminatedGroup:
            return "unterminated group";
        case RegexError::UnterminatedClass:
            return "unterminated character class";
        case RegexError::ClassEscapeInRange:
            return "a class escape cannot bound a range";
        case RegexError::RangeOutOfOrder:
            return "range out of order in character class";
        case RegexError::InvalidEscape:
            return "invalid escape";
        case RegexError::TrailingBackslash:
            return "\\ at end of pattern";
        case RegexError::BackReference:
            return "back-references are not supported";
        case RegexError::PropertyEscape:
            return "Unicode property escapes are not supported";
        case RegexError::TooComplex:
            return "pattern too complex";
    }
    return {};
}

// Decodes, parses and emits into one Program, which the returned Regex then holds as const. On
// failure the partly built program is discarded.
std::expected<Regex, RegexError> Regex::compile(std::string_view pattern) {
    auto program = std::make_shared<Program>();
    Parser parser(decode(pattern), *program);
    auto tree = parser.parse();
    if (!tree)
        return std::unexpected(tree.error());
    Emitter emitter(*program);
    if (!emitter.emit(*tree) || program->code.size() > kMaxInstructions)
        return std::unexpected(RegexError::TooComplex);
    // Added last, so each other instruction has a successor and a target at the end of the code
    // lands on Match. It also means the code has at least one instruction, which the division in
    // search() relies on.
    program->code.push_back({Op::Match});
    return Regex(std::move(program));
}

std::optional<bool> Regex::search(std::string_view subject, std::size_t max_steps) const {
    const std::vector<char32_t> text = decode(subject);
    const auto& code = program_->code;
    // Dividing the budget avoids an overflow in the product. The extra one counts the position
    // after the last character: with 20,000,000 steps and 20,000 instructions, 999 code points are
    // accepted and 1,000 are not.
    if ((text.size() + 1) > max_steps / code.size())
        return std::nullopt;
    ThreadList current(code.size());
    ThreadList next(code.size());
    // An explicit stack shared by the calls to `add`, which leave it empty, so a long chain of
    // splits needs no recursion.
    std::vector<std::uint32_t> stack;
    // Follows jumps, splits and assertions from `pc` at position `at`; true
    // once a path reaches Match.
    auto add = [&](ThreadList& list, std::uint32_t start, std::size_t at) {
        // Positions outside the text count as non-word characters. In "cat" a boundary therefore
        // holds at 0 and at 3, and an empty subject has none.
        const bool before = at > 0 && is_word(text[at - 1]);
        const bool after = at < text.size() && is_word(text[at]);
        stack.push_back(start);
        while (!stack.empty()) {
            const std::uint32_t pc = stack.back();
            stack.pop_back();
            // Stops a position from being followed twice at one text position. Without it a loop
            // whose body can match nothing, as in `(a*)*`, would go round forever. Skipping a
            // failed assertion is also right, since its outcome cannot change at the same
            // position.
            if (!list.insert(pc))
                continue;
            const Instruction& in = code[pc];
            switch (in.op) {
                case Op::Match:
                    stack.clear();
                    return true;
                case Op::Jump:
                    stack.push_back(in.x);
                    break;
                case Op::Split:
                    // The order in which the two targets are visited does not affect the result,
                    // which says only whether some path matches.
                    stack.push_back(in.y);
                    stack.push_back(in.x);
                    break;
                case Op::Start:
                    if (at == 0)
                        stack.push_back(pc + 1);
                    break;
                case Op::End:
                    // Holds only at the very end of the subject, not before a final line feed,
                    // just as Start holds only at 0.
                    if (at == text.size())
                        stack.push_back(pc + 1);
                    break;
                case Op::WordBoundary:
                    if (before != after)
                        stack.push_back(pc + 1);
                    break;
                case Op::NotWordBoundary:
                    if (before == after)
                        stack.push_back(pc + 1);
                    break;
                default:
                    break;  // consumes a code point: runs in the step
            }
        }
        return false;
    };
    for (std::size_t at = 0;; ++at) {
        // A match may start anywhere: a fresh thread at every position.
        if (add(current, 0, at))
            return true;
        // Tested after the fresh thread is added, so patterns that match the empty string, or `$`
        // alone, still get their chance at the last position.
        if (at == text.size())
            return false;
        const char32_t c = text[at];
        for (const std::uint32_t pc : current.items()) {
            const Instruction& in = code[pc];
            const bool step = (in.op == Op::Char && in.c == c) ||
                              (in.op == Op::Any && !is_line_terminator(c)) ||
                              (in.op == Op::Class && program_->classes[in.x].matches(c));
            // The successor is entered at `at + 1`, so its assertions see the text after the
            // consumed character. For `b$` on "ab", consuming "b" at 1 enters End at 2, which is
            // the end, and reaches Match.
            if (step && add(next, pc + 1, at + 1))
                return true;
        }
        // The survivors become the current set, and the old one is emptied for reuse before the
        // next character.
        std::swap(current, next);
        next.clear();
    }
}

}  // namespace zorvin::json_schema::regex
