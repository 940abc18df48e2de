// Reads described records (zorvin/base/record.hpp) from TOML documents, so a
// record's TOML form is its JSON form: tables are objects (inline or not),
// arrays give the positional form, and the record layer's error texts
// ("missing field `id`", "invalid type: string \"x\", expected f64") apply.
//
// TOML differs from the tree path of JSON in three ways: members are read in
// document order, so the first failure met in the text is the one reported;
// positions beyond a record's last field are ignored; and a date-time reads
// as a table with one private key holding its text, so where a record is
// expected it counts as an empty table.
//
// A cursor reads one document on one thread and holds views into it, so the
// document must outlive it; read_toml holds no state and may run on any
// thread. Used by the policy bundle and the structure templates.
//
// Library-internal (toml++ does not appear in any public header).
#pragma once

#include <toml++/toml.h>

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/toml/bounded_parse.hpp"
#include "zorvin/base/record.hpp"

namespace zorvin::toml_record {

class TomlCursor {
  public:
    explicit TomlCursor(const toml::node& root) : current_(Item{&root, false}), where_(&root) {}

    std::expected<json::Value::Kind, record::Error> peek();
    std::expected<void, record::Error> read_null();
    std::expected<bool, record::Error> read_bool();
    std::expected<json::Number, record::Error> read_number();
    std::expected<std::string, record::Error> read_string();
    std::expected<json::Value, record::Error> read_value();
    std::expected<void, record::Error> skip_value();
    std::expected<void, record::Error> begin_array();
    std::expected<bool, record::Error> next_element();
    std::expected<void, record::Error> end_array();
    std::expected<void, record::Error> end_fixed_array();
    std::expected<void, record::Error> begin_object();
    std::expected<std::optional<std::string>, record::Error> next_key();
    std::expected<void, record::Error> end_object();
    record::Error invalid_type(std::string_view wanted);
    // `e` placed at the value or table being read.
    record::Error fail(record::Error e) const;

  private:
    // A node to read; `as_text` marks a date-time read as the text inside
    // its one-key table.
    struct Item {
        const toml::node* node;
        bool as_text;
    };
    struct Frame {
        const toml::node* owner;
        std::vector<std::string> keys;
        std::vector<Item> values;
        std::size_t next = 0;
    };
    Item take();

    std::vector<Frame> frames_;
    std::optional<Item> current_;
    const toml::node* where_;
};

// Why a TOML document did not give a record.
struct TomlError {
    enum class Kind {
        Syntax,  // not TOML, or past the bounds: the description with " at line L column C"
        Record,  // TOML that does not hold the record: the record layer's message
    };
    std::variant<SyntaxError, record::Error> cause;  // in the order of the kinds

    Kind kind() const { return static_cast<Kind>(cause.index()); }
    std::string message() const;
};

// Parses `text` through parse_bounded and reads a T from its root table.
template <class T>
std::expected<T, TomlError> read_toml(std::string_view text) {
    auto root = parse_bounded(text);
    if (!root)
        return std::unexpected(TomlError{std::move(root).error()});
    TomlCursor cursor(*root);
    auto value = record::Codec<T>::read(cursor);
    if (!value)
        return std::unexpected(TomlError{std::move(value).error()});
    return std::move(*value);
}

}  // namespace zorvin::toml_record
