// The two cursors codecs read through: straight from text, or from a tree.
#include <algorithm>
#include <cassert>
#include <numeric>

#include "zorvin/base/record.hpp"

namespace zorvin::record {
namespace {

// Carries a JSON reader's result over to the record layer: a value is moved out, an error becomes
// Error::syntax and keeps its position. The void case needs its own branch because there is no
// value to dereference.
template <class T>
std::expected<T, Error> lift(std::expected<T, json::Error> r) {
    if (!r)
        return std::unexpected(Error::syntax(std::move(r).error()));
    if constexpr (std::is_void_v<T>)
        return {};
    else
        return std::move(*r);
}

}  // namespace

// --- text -------------------------------------------------------------------

std::expected<void, Error> TextCursor::start_value() {
    // The key readers stop before the colon, and the next operation on the value takes it here.
    // The flag is cleared so that it is taken once: for {"a":1}, next_key sets the flag, peek
    // reads the colon and clears it, and read_number then goes straight to 1. For array elements
    // the flag is already clear.
    if (!after_key_)
        return {};
    after_key_ = false;
    return lift(reader_.read_colon());
}

std::expected<json::Value::Kind, Error> TextCursor::peek() {
    ZORVIN_TRY_VOID(start_value());
    const std::optional<char> c = reader_.peek();
    if (!c)
        return std::unexpected(
            Error::syntax(reader_.error_ahead(json::Error::Code::EofWhileParsingValue)));
    // The first character settles the kind; the rest is left to the read that follows, so "tru"
    // counts as Bool here.
    switch (*c) {
        case 'n':
            return json::Value::Kind::Null;
        case 't':
        case 'f':
            return json::Value::Kind::Bool;
        case '"':
            return json::Value::Kind::String;
        case '[':
            return json::Value::Kind::Array;
        case '{':
            return json::Value::Kind::Object;
        default:
            // JSON numbers start with a minus or a digit, so "+1" and ".5" end in the error below.
            if (*c == '-' || (*c >= '0' && *c <= '9'))
                return json::Value::Kind::Number;
            return std::unexpected(
                Error::syntax(reader_.error_ahead(json::Error::Code::ExpectedSomeValue)));
    }
}

std::expected<void, Error> TextCursor::read_null() {
    ZORVIN_TRY_VOID(start_value());
    return lift(reader_.read_null());
}

std::expected<bool, Error> TextCursor::read_bool() {
    ZORVIN_TRY_VOID(start_value());
    return lift(reader_.read_bool());
}

std::expected<json::Number, Error> TextCursor::read_number() {
    ZORVIN_TRY_VOID(start_value());
    return lift(reader_.read_number());
}

std::expected<std::string, Error> TextCursor::read_string() {
    ZORVIN_TRY_VOID(start_value());
    return lift(reader_.read_string());
}

std::expected<std::string_view, Error> TextCursor::read_string_view(std::string& scratch) {
    ZORVIN_TRY_VOID(start_value());
    return lift(reader_.read_string_view(scratch));
}

std::expected<json::Value, Error> TextCursor::read_value() {
    ZORVIN_TRY_VOID(start_value());
    // Inside a record the value is a plain JSON value: of repeated keys the
    // last counts, as in any tree.
    return lift(reader_.read_value(json::DuplicateKeys::LastWins));
}

std::expected<void, Error> TextCursor::skip_value() {
    ZORVIN_TRY_VOID(start_value());
    return lift(reader_.skip_value());
}

std::expected<void, Error> TextCursor::begin_array() {
    ZORVIN_TRY_VOID(start_value());
    return lift(reader_.begin_array());
}

// No start_value here: begin_array has already taken the colon of a key that led to this array.
std::expected<bool, Error> TextCursor::next_element() {
    return lift(reader_.next_element());
}

// Nothing can fail here, unlike in end_fixed_array, which passes on the reader's verdict.
std::expected<void, Error> TextCursor::end_array() {
    reader_.end_array();
    return {};
}

std::expected<void, Error> TextCursor::end_fixed_array() {
    return lift(reader_.end_array_exact());
}

std::expected<void, Error> TextCursor::begin_object() {
    ZORVIN_TRY_VOID(start_value());
    return lift(reader_.begin_object());
}

std::expected<std::optional<std::string>, Error> TextCursor::next_key() {
    std::optional<std::string> key = ZORVIN_TRY(lift(reader_.next_key()));
    // At the end of the object there is no key, so the flag goes down and whatever follows the
    // object is not asked for a colon.
    after_key_ = key.has_value();
    return key;
}

std::expected<std::optional<std::string_view>, Error> TextCursor::next_key_view(
    std::string& scratch) {
    const std::optional<std::string_view> key = ZORVIN_TRY(lift(reader_.next_key_view(scratch)));
    after_key_ = key.has_value();
    return key;
}

std::expected<void, Error> TextCursor::end_object() {
    reader_.end_object();
    return {};
}

// Turns the value ahead into an error that says what was found. Malformed text takes precedence:
// if peeking or reading the scalar fails, that syntax error is returned instead. Arrays and
// objects are named by kind alone, without reading their contents.
Error TextCursor::invalid_type(std::string_view wanted) {
    const auto kind = peek();
    if (!kind)
        return kind.error();
    if (*kind == json::Value::Kind::Array)
        return fail(Error::invalid_type(found::sequence(), wanted));
    if (*kind == json::Value::Kind::Object)
        return fail(Error::invalid_type(found::map(), wanted));
    // A scalar is read first, so the message can show it and the position is
    // after it.
    const auto scalar = read_value();
    if (!scalar)
        return scalar.error();
    return fail(Error::invalid_type(found::of(*scalar), wanted));
}

// Error::at fills in a position only where none is set, so a syntax error would keep its own.
Error TextCursor::fail(Error e) const {
    return std::move(e).at(reader_.position());
}

std::expected<void, Error> TextCursor::finish() {
    return lift(reader_.finish());
}

// --- tree -------------------------------------------------------------------

json::Value& TreeCursor::take() {
    // Each value may be taken once; next_element or take_key must supply another before the next
    // read. peek leaves the pointer alone and can be repeated.
    assert(current_ != nullptr && "a codec read twice without moving on");
    json::Value& v = *current_;
    current_ = nullptr;
    return v;
}

// In releasing mode the value handed out last is replaced by an empty one, so the tree gives back
// memory while it is being walked. `next` already points past that value, hence the minus one; 0
// means none was handed out yet. A frame must be open.
void TreeCursor::release_last() {
    const Frame& frame = frames_.back();
    if (releasing_ && frame.next > 0)
        *frame.values[frame.next - 1] = json::Value();
}

void TreeCursor::close_frame() {
    // Must come before the pop, since the frame holds the pointer to the value.
    release_last();
    frames_.pop_back();
}

std::expected<json::Value::Kind, Error> TreeCursor::peek() {
    assert(current_ != nullptr);
    return current_->kind();
}

std::expected<void, Error> TreeCursor::read_null() {
    take();
    return {};
}

// The kind must be known from peek beforehand: the pointer is dereferenced without a test here and
// in the typed reads and begin calls below.
std::expected<bool, Error> TreeCursor::read_bool() {
    return *take().if_bool();
}
std::expected<json::Number, Error> TreeCursor::read_number() {
    return *take().if_number();
}
std::expected<std::string, Error> TreeCursor::read_string() {
    std::string& s = *take().if_string();
    // Moving out is allowed only when the tree is being given up; otherwise the caller's tree must
    // stay intact, so the string is copied.
    if (releasing_)
        return std::move(s);
    return s;
}
// The view points into the tree and the scratch buffer is not needed. In releasing mode it ends
// with the next step of the enclosing frame, which empties that value.
std::expected<std::string_view, Error> TreeCursor::read_string_view(std::string&) {
    return std::string_view(*take().if_string());
}
std::expected<json::Value, Error> TreeCursor::read_value() {
    json::Value& v = take();
    if (releasing_)
        return std::move(v);
    return v;
}

std::expected<void, Error> TreeCursor::skip_value() {
    take();
    return {};
}

std::expected<void, Error> TreeCursor::begin_array() {
    // The frame stores pointers to the elements, so the array must not grow or shrink until the
    // frame is closed.
    Frame frame;
    for (json::Value& element : *take().if_array())
        frame.values.push_back(&element);
    frames_.push_back(std::move(frame));
    return {};
}

std::expected<bool, Error> TreeCursor::next_element() {
    // Done before `next` moves on, while next - 1 still names the element just finished.
    release_last();
    Frame& frame = frames_.back();
    if (frame.next == frame.values.size())
        return false;
    current_ = frame.values[frame.next++];
    return true;
}

std::expected<void, Error> TreeCursor::end_array() {
    close_frame();
    return {};
}

std::expected<void, Error> TreeCursor::end_fixed_array() {
    // Length and progress are read before close_frame discards them, and the frame is closed even
    // on failure. With three elements of which two were taken, the error reads "invalid length 3,
    // expected fewer elements in array".
    const std::size_t length = frames_.back().values.size();
    const bool complete = frames_.back().next == length;
    close_frame();
    if (!complete)
        return std::unexpected(Error::invalid_length(length, "fewer elements in array"));
    return {};
}

std::expected<void, Error> TreeCursor::begin_object() {
    json::Object& members = *take().if_object();
    // Visit keys in ascending byte order, each once with its last value.
    std::vector<std::size_t> order(members.size());
    std::iota(order.begin(), order.end(), 0);
    // The sort must be stable: equal keys keep their order of appearance, so the last of a run is
    // the one given last. Members b=1, a=2, b=3 give the order 1, 0, 2; b=1 is skipped below
    // because the next key is equal, which leaves a=2, b=3.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return members[a].key < members[b].key; });
    Frame frame;
    for (std::size_t i = 0; i < order.size(); ++i) {
        json::Member& m = members[order[i]];
        if (i + 1 < order.size() && members[order[i + 1]].key == m.key)
            continue;
        // Keys and values are pushed in pairs, so one index serves both lists in take_key.
        frame.keys.push_back(m.key);
        frame.values.push_back(&m.value);
    }
    frames_.push_back(std::move(frame));
    return {};
}

// Makes the member's value current and returns its key, advancing `next` past both. At the end it
// returns nullopt and sets no new value.
std::optional<std::string_view> TreeCursor::take_key() {
    release_last();
    Frame& frame = frames_.back();
    if (frame.next == frame.values.size())
        return std::nullopt;
    current_ = frame.values[frame.next];
    return frame.keys[frame.next++];
}

std::expected<std::optional<std::string>, Error> TreeCursor::next_key() {
    return take_key().transform([](std::string_view k) { return std::string(k); });
}

std::expected<std::optional<std::string_view>, Error> TreeCursor::next_key_view(std::string&) {
    return take_key();
}

std::expected<void, Error> TreeCursor::end_object() {
    close_frame();
    return {};
}

// Takes the value, so it counts as read. No position is added, as a tree does not record where its
// values stood in a text.
Error TreeCursor::invalid_type(std::string_view wanted) {
    return Error::invalid_type(found::of(take()), wanted);
}

}  // namespace zorvin::record
