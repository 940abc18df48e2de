/*
 * Presents a parsed toml++ tree as a pull reader that a record codec drives. The constructor,
 * next_element and next_key put a pending item in current_; a read takes it, and begin_array or
 * begin_object turns it into a frame on frames_ whose children are handed out in turn. The
 * matching end call pops that frame. Alongside, where_ follows the node being read, so fail can
 * attach a line and column to an error. Frames and items hold plain pointers into the tree.
 */
#include "base/toml/cursor.hpp"

#include <algorithm>
#include <cassert>
#include <numeric>
#include <sstream>

namespace zorvin::toml_record {
namespace {

using record::Error;

// The key under which a date-time is seen when read as a table; no record
// has a field of this name.
constexpr std::string_view kDateTimeKey = "$__toml_private_datetime";

bool is_date_time(const toml::node& node) {
    return node.is_date() || node.is_time() || node.is_date_time();
}

std::string date_time_text(const toml::node& node) {
    std::ostringstream out;
    // The lambda is instantiated for each node type, so the constexpr test limits printing to
    // dates and times; any other node leaves the text empty.
    node.visit([&](const auto& value) {
        if constexpr (toml::is_date<decltype(value)> || toml::is_time<decltype(value)> ||
                      toml::is_date_time<decltype(value)>)
            out << value;
    });
    return out.str();
}

// The node must be an integer or a float, since the float pointer is dereferenced without a check.
json::Number number_of(const toml::node& node) {
    if (const auto* i = node.as_integer())
        return json::Number::of_signed(i->get());
    return json::Number::of_float(node.as_floating_point()->get());
}

json::Value::Kind kind_of(const toml::node& node, bool as_text) {
    switch (node.type()) {
        case toml::node_type::table:
            return json::Value::Kind::Object;
        case toml::node_type::array:
            return json::Value::Kind::Array;
        case toml::node_type::string:
            return json::Value::Kind::String;
        case toml::node_type::integer:
        case toml::node_type::floating_point:
            return json::Value::Kind::Number;
        case toml::node_type::boolean:
            return json::Value::Kind::Bool;
        // Dates and times land here, the only nodes for which as_text matters: the same node is
        // first an object, then the string inside it.
        default:
            return as_text ? json::Value::Kind::String : json::Value::Kind::Object;
    }
}

json::Value to_json(const toml::node& node, bool as_text) {
    switch (kind_of(node, as_text)) {
        case json::Value::Kind::Array: {
            json::Array out;
            // Elements start with as_text false, so a date inside an array becomes a one-key
            // object: [1979-05-27] gives [{"$__toml_private_datetime": "1979-05-27"}].
            for (const toml::node& element : *node.as_array())
                out.push_back(to_json(element, false));
            return out;
        }
        case json::Value::Kind::Object: {
            json::Object out;
            if (is_date_time(node)) {
                out.push_back({std::string(kDateTimeKey), json::Value(date_time_text(node))});
                return out;
            }
            for (const auto& [key, value] : *node.as_table())
                out.push_back({std::string(key.str()), to_json(value, false)});
            return out;
        }
        case json::Value::Kind::String:
            return is_date_time(node) ? json::Value(date_time_text(node))
                                      : json::Value(std::string(node.as_string()->get()));
        case json::Value::Kind::Number:
            return number_of(node);
        case json::Value::Kind::Bool:
            return node.as_boolean()->get();
        case json::Value::Kind::Null:
            break;
    }
    // Not reached, as kind_of never returns Null: TOML has no null value.
    return nullptr;
}

std::string found_of(const toml::node& node, bool as_text) {
    switch (kind_of(node, as_text)) {
        case json::Value::Kind::Array:
            return record::found::sequence();
        case json::Value::Kind::Object:
            return record::found::map();
        case json::Value::Kind::String:
            return record::found::string(is_date_time(node) ? date_time_text(node)
                                                            : node.as_string()->get());
        case json::Value::Kind::Number:
            return record::found::number(number_of(node));
        case json::Value::Kind::Bool:
            return record::found::boolean(node.as_boolean()->get());
        case json::Value::Kind::Null:
            break;
    }
    return record::found::null();
}

// toml++ keeps a table's keys sorted; the document order comes from where
// each value was written.
bool written_before(const toml::node* a, const toml::node* b) {
    // Line decides first and column breaks ties, which orders the members of an inline table
    // written on one line.
    const toml::source_position pa = a->source().begin;
    const toml::source_position pb = b->source().begin;
    return pa.line != pb.line ? pa.line < pb.line : pa.column < pb.column;
}

}  // namespace

// Consumes the pending item, so each one is read once. where_ moves to its node, so a failure
// raised after the read is still placed at that value.
TomlCursor::Item TomlCursor::take() {
    assert(current_ && "a codec read twice without moving on");
    const Item item = *current_;
    current_.reset();
    where_ = item.node;
    return item;
}

// Leaves the item pending, so a codec can look at the kind and then choose the read that fits.
std::expected<json::Value::Kind, Error> TomlCursor::peek() {
    assert(current_);
    return kind_of(*current_->node, current_->as_text);
}

std::expected<void, Error> TomlCursor::read_null() {
    take();
    return {};
}

// Like the other typed reads, relies on the caller having checked the kind: as_boolean() is null
// for another type and is dereferenced directly. A mismatch is reported through invalid_type
// instead.
std::expected<bool, Error> TomlCursor::read_bool() {
    return take().node->as_boolean()->get();
}

std::expected<json::Number, Error> TomlCursor::read_number() {
    return number_of(*take().node);
}

std::expected<std::string, Error> TomlCursor::read_string() {
    const Item item = take();
    if (item.as_text)
        return date_time_text(*item.node);
    return std::string(item.node->as_string()->get());
}

std::expected<json::Value, Error> TomlCursor::read_value() {
    const Item item = take();
    return to_json(*item.node, item.as_text);
}

// One take is enough to skip a whole subtree, because children are only queued once a begin call
// opens a frame.
std::expected<void, Error> TomlCursor::skip_value() {
    take();
    return {};
}

std::expected<void, Error> TomlCursor::begin_array() {
    const Item item = take();
    // An array frame leaves keys empty; only values and next drive it.
    Frame frame{item.node, {}, {}};
    for (const toml::node& element : *item.node->as_array())
        frame.values.push_back({&element, false});
    frames_.push_back(std::move(frame));
    return {};
}

std::expected<bool, Error> TomlCursor::next_element() {
    Frame& frame = frames_.back();
    // Reaching the end leaves the frame open; end_array has to pop it.
    if (frame.next == frame.values.size())
        return false;
    // Both current_ and where_ are set before the codec reads, so an error raised ahead of the
    // read already points at this element.
    current_ = frame.values[frame.next++];
    where_ = current_->node;
    return true;
}

std::expected<void, Error> TomlCursor::end_array() {
    // Position goes back to the container, so an error found after its last member, such as a
    // missing field, is placed at the container itself.
    where_ = frames_.back().owner;
    frames_.pop_back();
    return {};
}

std::expected<void, Error> TomlCursor::end_fixed_array() {
    // Unread elements vanish with the frame: if two fields are read from [1, 2, 3], the 3 is never
    // looked at.
    return end_array();
}

std::expected<void, Error> TomlCursor::begin_object() {
    const Item item = take();
    Frame frame{item.node, {}, {}};
    if (is_date_time(*item.node)) {
        frame.keys.emplace_back(kDateTimeKey);
        // The value is the same node with as_text set, so the next read yields its text; with
        // false it would open as a one-key table again, without end.
        frame.values.push_back({item.node, true});
    } else {
        std::vector<std::pair<std::string, const toml::node*>> members;
        for (const auto& [key, value] : *item.node->as_table())
            members.emplace_back(std::string(key.str()), &value);
        // Sorting pairs keeps each key beside its value while the order changes; the loop below
        // then fills keys and values in step, as next_key uses one index for both.
        std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) {
            return written_before(a.second, b.second);
        });
        for (auto& [key, value] : members) {
            frame.keys.push_back(std::move(key));
            frame.values.push_back({value, false});
        }
    }
    frames_.push_back(std::move(frame));
    return {};
}

std::expected<std::optional<std::string>, Error> TomlCursor::next_key() {
    Frame& frame = frames_.back();
    if (frame.next == frame.values.size())
        return std::nullopt;
    current_ = frame.values[frame.next];
    // The position is that of the value, not of the key.
    where_ = current_->node;
    return frame.keys[frame.next++];
}

std::expected<void, Error> TomlCursor::end_object() {
    return end_array();
}

// Takes the item before calling fail, so where_ already names the offending value when the
// position is added.
Error TomlCursor::invalid_type(std::string_view wanted) {
    const Item item = take();
    return fail(Error::invalid_type(found_of(*item.node, item.as_text), wanted));
}

Error TomlCursor::fail(Error e) const {
    const toml::source_position at = where_->source().begin;
    if (at.line == 0)
        return e;
    return std::move(e).at(json::Position{at.line, at.column});
}

std::string TomlError::message() const {
    if (const auto* record = std::get_if<record::Error>(&cause))
        return record->message();
    const SyntaxError& syntax = std::get<SyntaxError>(cause);
    std::string message = syntax.description;
    if (syntax.line != 0)
        message +=
            " at line " + std::to_string(syntax.line) + " column " + std::to_string(syntax.column);
    return message;
}

}  // namespace zorvin::toml_record
