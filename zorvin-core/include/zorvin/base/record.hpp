// Records declared once. A record's JSON form (writer, object reader,
// positional reader and their error texts) comes from one description placed
// next to the struct:
//
//   struct MediaMeta { std::optional<std::uint32_t> width; std::optional<double> seconds; };
//
//   template <>
//   struct zorvin::record::Describe<MediaMeta> {
//       static constexpr std::string_view name = "MediaMeta";
//       static constexpr auto fields = std::make_tuple(
//           record::field("width", &MediaMeta::width),        // optional: null when absent
//           record::field("seconds", &MediaMeta::seconds));
//       // Family policies, shown with their defaults:
//       static constexpr auto unknown_keys = record::UnknownKeys::Skip;
//       static constexpr auto array_optionals = record::ArrayOptionals::OmittedMayBeLeftOff;
//       static constexpr auto short_array_length = record::ShortArrayLength::ValuesPresent;
//   };
//
// Enumerations list their JSON names in `DescribeEnum<E>::names`; any other
// type supplies a `Codec<T>` specialisation (see NewtypeCodec). Codecs here
// cover strings, bool, integers of every width, f64/f32, timefmt::UtcInstant,
// paths, vectors, optionals, maps keyed by strings or by an enumeration's
// names, json::Value, described records and enumerations.
//
// Reading has two paths with one codec implementation, templated over a cursor:
// - the text path (from_json) reads straight from JSON text in one pass:
//   members in text order, a repeated key refused, only white space may follow,
//   and every message ends with " at line L column C" where reading stopped;
// - the tree path (from_value) reads a parsed json::Value: members in
//   ascending byte order of their keys, of repeated keys the last one, no
//   position in messages; take_from_value reads so while taking the tree
//   apart, for a document too large to hold twice.
//
// Every failure is a record::Error, whose sentences are made in
// src/base/record/error.cpp alone; the codecs below supply only what they
// wanted ("a boolean", "f64").
//
// Everything here is a pure function of its arguments; safe from any thread.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "zorvin/base/json.hpp"
#include "zorvin/base/optional_box.hpp"
#include "zorvin/base/timefmt.hpp"
#include "zorvin/base/try.hpp"

namespace zorvin::record {

using json::Style;

// A failed read or write. message() is the full text: the detail, one fixed
// sentence per kind below ("missing field `size`"), and, on the text path,
// " at line L column C".
class Error {
  public:
    enum class Kind {
        Syntax,          // the text is not JSON (cause: json::Error)
        InvalidType,     // "invalid type: {found}, expected {wanted}"
        InvalidValue,    // "invalid value: {found}, expected {wanted}"
        InvalidLength,   // "invalid length {n}, expected {wanted}"
        UnknownField,    // "unknown field `k`, expected ..."
        UnknownVariant,  // "unknown variant `v`, expected ..."
        MissingField,    // "missing field `f`"
        DuplicateField,  // "duplicate field `f`"
        TrailingCharacters,
        DateTime,         // the date-time reader's message (cause: timefmt::Error)
        InvalidUtf8Path,  // "path contains invalid UTF-8 characters" (writing)
    };
    using Cause = std::variant<std::monostate, json::Error, timefmt::Error>;

    static Error syntax(json::Error error);
    static Error date_time(timefmt::Error error);
    static Error invalid_type(std::string_view found, std::string_view wanted);
    static Error invalid_value(std::string_view found, std::string_view wanted);
    static Error invalid_length(std::size_t length, std::string_view wanted);
    static Error unknown_field(std::string_view key, std::span<const std::string_view> fields);
    static Error unknown_variant(std::string_view name, std::span<const std::string_view> variants);
    static Error missing_field(std::string_view name);
    static Error duplicate_field(std::string_view name);
    static Error invalid_utf8_path();

    Kind kind() const { return kind_; }
    const std::string& detail() const { return detail_; }
    const std::optional<json::Position>& position() const { return position_; }
    const Cause& cause() const { return cause_; }
    std::string message() const;

    // This error placed at `position`, unless it already has a place.
    Error at(json::Position position) &&;

  private:
    Error(Kind kind, std::string detail, Cause cause = {});

    Kind kind_;
    std::string detail_;
    std::optional<json::Position> position_;
    Cause cause_;
};

// Descriptions of a JSON value found where another was wanted, as they appear
// in "invalid type" and "invalid value" messages.
namespace found {
std::string null();
std::string boolean(bool b);
std::string number(const json::Number& n);  // "integer `5`", "floating point `1.5`"
std::string string(std::string_view s);     // string "abc"
std::string sequence();
std::string map();
std::string of(const json::Value& v);
}  // namespace found

// ---------------------------------------------------------------------------
// Cursors: what codecs read through. A codec calls peek() first, then exactly
// one read (or invalid_type, which consumes the value it describes).

template <class C>
concept Cursor = requires(C& c, Error e, std::string_view wanted) {
    { c.peek() } -> std::same_as<std::expected<json::Value::Kind, Error>>;
    { c.read_null() } -> std::same_as<std::expected<void, Error>>;
    { c.read_bool() } -> std::same_as<std::expected<bool, Error>>;
    { c.read_number() } -> std::same_as<std::expected<json::Number, Error>>;
    { c.read_string() } -> std::same_as<std::expected<std::string, Error>>;
    { c.read_value() } -> std::same_as<std::expected<json::Value, Error>>;
    { c.skip_value() } -> std::same_as<std::expected<void, Error>>;
    { c.begin_array() } -> std::same_as<std::expected<void, Error>>;
    { c.next_element() } -> std::same_as<std::expected<bool, Error>>;
    { c.end_array() } -> std::same_as<std::expected<void, Error>>;
    { c.end_fixed_array() } -> std::same_as<std::expected<void, Error>>;
    { c.begin_object() } -> std::same_as<std::expected<void, Error>>;
    { c.next_key() } -> std::same_as<std::expected<std::optional<std::string>, Error>>;
    { c.end_object() } -> std::same_as<std::expected<void, Error>>;
    { c.invalid_type(wanted) } -> std::same_as<Error>;
    { c.fail(e) } -> std::same_as<Error>;
};

// Reads from JSON text through a json::TextReader it does not own.
class TextCursor {
  public:
    explicit TextCursor(json::TextReader& reader) : reader_(reader) {}

    std::expected<json::Value::Kind, Error> peek();
    std::expected<void, Error> read_null();
    std::expected<bool, Error> read_bool();
    std::expected<json::Number, Error> read_number();
    std::expected<std::string, Error> read_string();
    // read_string without a copy: a view of the text, or of `scratch` for a
    // string with escapes; valid until the next read.
    std::expected<std::string_view, Error> read_string_view(std::string& scratch);
    std::expected<json::Value, Error> read_value();
    std::expected<void, Error> skip_value();
    std::expected<void, Error> begin_array();
    std::expected<bool, Error> next_element();
    std::expected<void, Error> end_array();
    // After a record's last field: the array must end ("trailing characters").
    std::expected<void, Error> end_fixed_array();
    std::expected<void, Error> begin_object();
    std::expected<std::optional<std::string>, Error> next_key();
    // next_key without a copy: a view of the text, or of `scratch` for a key
    // with escapes; valid until the next read.
    std::expected<std::optional<std::string_view>, Error> next_key_view(std::string& scratch);
    std::expected<void, Error> end_object();
    Error invalid_type(std::string_view wanted);
    // `e` placed where reading stopped.
    Error fail(Error e) const;
    // Only white space may follow the value read.
    std::expected<void, Error> finish();

  private:
    std::expected<void, Error> start_value();

    json::TextReader& reader_;
    bool after_key_ = false;
};

// Reads a json::Value tree it does not own (the tree must outlive it). Given
// the tree as an rvalue, it takes the tree apart as it reads: strings and
// values read whole are moved out, and each element or member is emptied
// once the read moves past it, so the tree and what is read from it are
// never both held whole.
class TreeCursor {
  public:
    // Only a releasing cursor writes to the tree, and only one made from an
    // rvalue releases.
    explicit TreeCursor(const json::Value& root) : current_(const_cast<json::Value*>(&root)) {}
    explicit TreeCursor(json::Value&& root) : current_(&root), releasing_(true) {}

    std::expected<json::Value::Kind, Error> peek();
    std::expected<void, Error> read_null();
    std::expected<bool, Error> read_bool();
    std::expected<json::Number, Error> read_number();
    std::expected<std::string, Error> read_string();
    // read_string as a view of the tree's string.
    std::expected<std::string_view, Error> read_string_view(std::string& scratch);
    std::expected<json::Value, Error> read_value();
    std::expected<void, Error> skip_value();
    std::expected<void, Error> begin_array();
    std::expected<bool, Error> next_element();
    std::expected<void, Error> end_array();
    // After a record's last field: "invalid length N, expected fewer elements
    // in array" when elements remain.
    std::expected<void, Error> end_fixed_array();
    std::expected<void, Error> begin_object();
    std::expected<std::optional<std::string>, Error> next_key();
    // next_key as a view of the tree's key.
    std::expected<std::optional<std::string_view>, Error> next_key_view(std::string& scratch);
    std::expected<void, Error> end_object();
    Error invalid_type(std::string_view wanted);
    Error fail(Error e) const { return e; }

  private:
    // An open array, or an object with its members sorted by key, one per key.
    struct Frame {
        std::vector<std::string_view> keys;
        std::vector<json::Value*> values;
        std::size_t next = 0;
    };
    json::Value& take();
    // The next member's key of the open object, its value made current.
    std::optional<std::string_view> take_key();
    // Releasing: empties the value of the open frame read last.
    void release_last();
    // Releasing: the open frame's last value emptied, then the frame closed.
    void close_frame();

    std::vector<Frame> frames_;
    json::Value* current_;
    bool releasing_ = false;
};

// ---------------------------------------------------------------------------
// Codecs. Codec<T> provides
//   static std::expected<void, Error> write(json::Writer&, const T&);
//   template <Cursor C> static std::expected<T, Error> read(C&);
// Specialise it for a type with a JSON form of its own (a tagged union, an id
// that is a bare string). A codec that must see a whole value before deciding
// (a union tagged by a member) can take c.read_value(), read the tree with
// from_value and hand an error back through c.fail(error), which places it on
// the text path.

template <class T>
struct Codec;

template <class T>
struct Describe {};

template <class E>
struct DescribeEnum {};

template <class T>
concept Record = requires {
    Describe<T>::name;
    Describe<T>::fields;
};

template <class E>
concept Enumeration = std::is_enum_v<E> && requires {
    DescribeEnum<E>::names;
};

// How a record treats a key that names none of its fields.
enum class UnknownKeys { Skip, Reject };

// Which optional fields may be missing when the positional form ends before
// them (a defaulted field always may).
enum class ArrayOptionals {
    MustBeGiven,          // none: every optional is given, if only as null (report family)
    OmittedMayBeLeftOff,  // those left out when absent (graph, store and plan records)
    MayBeLeftOff,         // every optional field (request records)
};

// The number an "invalid length" error names for an array that ends too early.
enum class ShortArrayLength {
    ValuesPresent,         // how many values the array holds
    FirstMissingPosition,  // the position (from 0) of the first field it must reach
};

enum class Presence {
    Required,        // must be given; null is a type error
    NullWhenAbsent,  // std::optional or OptionalBox, written as null when absent
    OmitWhenAbsent,  // std::optional or OptionalBox, left out when absent
    Defaulted,       // a missing key takes the default; null is a type error
};

struct ValueInitialised {};

template <class Owner, class M, Presence P, class D = ValueInitialised>
struct Field {
    using value_type = M;
    static constexpr Presence presence = P;

    std::string_view name;
    M Owner::*member;
    D default_value{};

    M make_default() const {
        if constexpr (std::is_same_v<D, ValueInitialised>)
            return M{};
        else if constexpr (std::is_invocable_v<const D&>)
            return default_value();
        else
            return M(default_value);
    }
};

namespace detail {
template <class T>
inline constexpr bool is_optional = false;
template <class T>
inline constexpr bool is_optional<std::optional<T>> = true;
template <class T>
inline constexpr bool is_optional<OptionalBox<T>> = true;
}  // namespace detail

// A field that must be given; for a std::optional (or OptionalBox) member,
// one that is null when absent.
template <class Owner, class M>
constexpr auto field(std::string_view name, M Owner::*member) {
    constexpr Presence p = detail::is_optional<M> ? Presence::NullWhenAbsent : Presence::Required;
    return Field<Owner, M, p>{name, member};
}

// An optional field whose key is left out when it is absent.
template <class Owner, class M>
requires detail::is_optional<M>
constexpr auto omit_if_absent(std::string_view name, M Owner::*member) {
    return Field<Owner, M, Presence::OmitWhenAbsent>{name, member};
}

// A field that takes a default when its key is missing: the value-initialised
// one, or `value` (a value convertible to the member, or a callable giving it).
template <class Owner, class M>
constexpr auto defaulted(std::string_view name, M Owner::*member) {
    return Field<Owner, M, Presence::Defaulted>{name, member};
}
template <class Owner, class M, class D>
constexpr auto defaulted(std::string_view name, M Owner::*member, D value) {
    return Field<Owner, M, Presence::Defaulted, D>{name, member, value};
}

namespace detail {

// Facts about a record that every reader and writer needs, from its description.
template <Record T>
struct RecordTraits {
    using D = Describe<T>;
    using Fields = std::remove_cvref_t<decltype(D::fields)>;
    static constexpr std::size_t size = std::tuple_size_v<Fields>;

    static constexpr UnknownKeys unknown_keys = [] {
        if constexpr (requires { D::unknown_keys; })
            return D::unknown_keys;
        else
            return UnknownKeys::Skip;
    }();
    static constexpr ArrayOptionals array_optionals = [] {
        if constexpr (requires { D::array_optionals; })
            return D::array_optionals;
        else
            return ArrayOptionals::OmittedMayBeLeftOff;
    }();
    static constexpr ShortArrayLength short_array_length = [] {
        if constexpr (requires { D::short_array_length; })
            return D::short_array_length;
        else
            return ShortArrayLength::ValuesPresent;
    }();

    static constexpr std::array<std::string_view, size> names =
        []<std::size_t... I>(std::index_sequence<I...>) {
        return std::array<std::string_view, size>{std::get<I>(D::fields).name...};
    }
    (std::make_index_sequence<size>{});

    static constexpr std::array<Presence, size> presences =
        []<std::size_t... I>(std::index_sequence<I...>) {
        return std::array<Presence, size>{std::tuple_element_t<I, Fields>::presence...};
    }
    (std::make_index_sequence<size>{});

    // Whether the field may be missing when the positional form ends before it.
    static constexpr bool may_end_before(std::size_t i) {
        switch (presences[i]) {
            case Presence::Required:
                return false;
            case Presence::Defaulted:
                return true;
            case Presence::OmitWhenAbsent:
                return array_optionals != ArrayOptionals::MustBeGiven;
            case Presence::NullWhenAbsent:
                return array_optionals == ArrayOptionals::MayBeLeftOff;
        }
        return false;
    }

    // Members mostly come in declaration order: the field after the last
    // one read is tried first.
    static std::size_t index_of(std::string_view key, std::size_t likely) {
        if (likely < size && names[likely] == key)
            return likely;
        for (std::size_t i = 0; i < size; ++i)
            if (names[i] == key)
                return i;
        return size;
    }
};

std::string struct_text(std::string_view name);  // "struct X"
std::string struct_elements_text(std::string_view name,
                                 std::size_t n);  // "struct X with n elements"

template <class T, Cursor C, class F>
std::expected<void, Error> read_field(C& c, T& out, const F& f) {
    out.*(f.member) = ZORVIN_TRY(Codec<typename F::value_type>::read(c));
    return {};
}

// Reads the value of field `index` (known only at run time) into `out`,
// through a table of one reader per field.
template <class T, Cursor C>
std::expected<void, Error> read_field_at(C& c, T& out, std::size_t index) {
    using R = RecordTraits<T>;
    using Reader = std::expected<void, Error> (*)(C&, T&);
    static constexpr auto readers = []<std::size_t... I>(std::index_sequence<I...>) {
        return std::array<Reader, R::size>{[](C& cursor, T& record) {
            return read_field(cursor, record, std::get<I>(R::D::fields));
        }...};
    }
    (std::make_index_sequence<R::size>{});
    return readers[index](c, out);
}

// Gives field `index` the value it takes when missing (absent or the default).
template <class T>
void default_field_at(T& out, std::size_t index) {
    using R = RecordTraits<T>;
    using Defaulter = void (*)(T&);
    static constexpr auto defaulters = []<std::size_t... I>(std::index_sequence<I...>) {
        return std::array<Defaulter, R::size>{[](T& record) {
            const auto& f = std::get<I>(R::D::fields);
            record.*(f.member) = f.make_default();
        }...};
    }
    (std::make_index_sequence<R::size>{});
    defaulters[index](out);
}

// The next key of an object: a view where the cursor can give one, else the
// key itself, kept in `scratch`.
template <Cursor C>
std::expected<std::optional<std::string_view>, Error> next_record_key(C& c, std::string& scratch) {
    if constexpr (requires { c.next_key_view(scratch); }) {
        return c.next_key_view(scratch);
    } else {
        std::optional<std::string> key = ZORVIN_TRY(c.next_key());
        if (!key)
            return std::nullopt;
        scratch = std::move(*key);
        return std::string_view(scratch);
    }
}

template <class T, Cursor C>
std::expected<T, Error> read_record_object(C& c) {
    using R = RecordTraits<T>;
    T out{};
    std::array<bool, R::size> seen{};
    std::string scratch;
    std::size_t likely = 0;
    ZORVIN_TRY_VOID(c.begin_object());
    while (true) {
        const std::optional<std::string_view> key = ZORVIN_TRY(next_record_key(c, scratch));
        if (!key)
            break;
        const std::size_t i = R::index_of(*key, likely);
        if (i == R::size) {
            if constexpr (R::unknown_keys == UnknownKeys::Reject)
                return std::unexpected(c.fail(Error::unknown_field(*key, R::names)));
            ZORVIN_TRY_VOID(c.skip_value());
            continue;
        }
        // Only text can repeat a key: a tree holds each key once.
        if (seen[i])
            return std::unexpected(c.fail(Error::duplicate_field(*key)));
        ZORVIN_TRY_VOID(read_field_at(c, out, i));
        seen[i] = true;
        likely = i + 1;
    }
    ZORVIN_TRY_VOID(c.end_object());
    // Missing fields only after every given member is read, so of several the
    // first in declaration order is named.
    for (std::size_t i = 0; i < R::size; ++i) {
        if (seen[i])
            continue;
        if (R::presences[i] != Presence::Required)
            default_field_at(out, i);
        else
            return std::unexpected(c.fail(Error::missing_field(R::names[i])));
    }
    return out;
}

template <class T, Cursor C>
std::expected<T, Error> read_record_array(C& c) {
    using R = RecordTraits<T>;
    T out{};
    ZORVIN_TRY_VOID(c.begin_array());
    for (std::size_t i = 0; i < R::size; ++i) {
        if (ZORVIN_TRY(c.next_element())) {
            ZORVIN_TRY_VOID(read_field_at(c, out, i));
            continue;
        }
        ZORVIN_TRY_VOID(c.end_array());
        // Short when a field that must be given is still to come.
        for (std::size_t j = i; j < R::size; ++j) {
            if (!R::may_end_before(j)) {
                const std::size_t named =
                    R::short_array_length == ShortArrayLength::ValuesPresent ? i : j;
                return std::unexpected(c.fail(
                    Error::invalid_length(named, struct_elements_text(R::D::name, R::size))));
            }
        }
        for (std::size_t j = i; j < R::size; ++j)
            default_field_at(out, j);
        return out;
    }
    ZORVIN_TRY_VOID(c.end_fixed_array());
    return out;
}

template <class T, class F>
std::expected<void, Error> write_field(json::Writer& w, const T& value, const F& f) {
    const auto& member = value.*(f.member);
    if constexpr (F::presence == Presence::OmitWhenAbsent) {
        if (!member)
            return {};
    }
    w.key(f.name);
    return Codec<typename F::value_type>::write(w, member);
}

// Fails unless the next value has the kind `kind`.
template <Cursor C>
std::expected<void, Error> expect_kind(C& c, json::Value::Kind kind, std::string_view wanted) {
    const json::Value::Kind found = ZORVIN_TRY(c.peek());
    if (found != kind)
        return std::unexpected(c.invalid_type(wanted));
    return {};
}

inline constexpr std::string_view kStringWanted = "a string";

// A string value as a view where the cursor can give one, else the string
// itself, kept in `scratch`; valid until the next read.
template <Cursor C>
std::expected<std::string_view, Error> read_string_view(C& c, std::string& scratch) {
    if constexpr (requires { c.read_string_view(scratch); }) {
        return c.read_string_view(scratch);
    } else {
        scratch = ZORVIN_TRY(c.read_string());
        return std::string_view(scratch);
    }
}

// The next value, which must be a string ("invalid type ..., expected
// `wanted`" otherwise), as read_string_view gives it: for a codec that makes
// its value from the text without keeping it.
template <Cursor C>
std::expected<std::string_view, Error> read_text(C& c, std::string& scratch,
                                                 std::string_view wanted = kStringWanted) {
    ZORVIN_TRY_VOID(expect_kind(c, json::Value::Kind::String, wanted));
    return read_string_view(c, scratch);
}

template <class T>
constexpr std::string_view integer_name() {
    constexpr std::array<std::string_view, 4> unsigned_names{"u8", "u16", "u32", "u64"};
    constexpr std::array<std::string_view, 4> signed_names{"i8", "i16", "i32", "i64"};
    constexpr std::size_t i = sizeof(T) == 1 ? 0 : sizeof(T) == 2 ? 1 : sizeof(T) == 4 ? 2 : 3;
    return std::is_signed_v<T> ? signed_names[i] : unsigned_names[i];
}

}  // namespace detail

// Records: an object by field name or an array by position.
template <Record T>
struct Codec<T> {
    static std::expected<void, Error> write(json::Writer& w, const T& value) {
        w.begin_object();
        std::expected<void, Error> result;
        std::apply(
            [&](const auto&... f) { (void)((result = detail::write_field(w, value, f)) && ...); },
            Describe<T>::fields);
        if (!result)
            return result;
        w.end_object();
        return {};
    }

    template <Cursor C>
    static std::expected<T, Error> read(C& c) {
        const json::Value::Kind kind = ZORVIN_TRY(c.peek());
        if (kind == json::Value::Kind::Object)
            return detail::read_record_object<T>(c);
        if (kind == json::Value::Kind::Array)
            return detail::read_record_array<T>(c);
        return std::unexpected(c.invalid_type(detail::struct_text(Describe<T>::name)));
    }
};

template <>
struct Codec<std::string> {
    static std::expected<void, Error> write(json::Writer& w, const std::string& v) {
        w.string(v);
        return {};
    }
    template <Cursor C>
    static std::expected<std::string, Error> read(C& c) {
        ZORVIN_TRY_VOID(detail::expect_kind(c, json::Value::Kind::String, detail::kStringWanted));
        return c.read_string();
    }
};

template <>
struct Codec<bool> {
    static std::expected<void, Error> write(json::Writer& w, bool v) {
        w.boolean(v);
        return {};
    }
    template <Cursor C>
    static std::expected<bool, Error> read(C& c) {
        ZORVIN_TRY_VOID(detail::expect_kind(c, json::Value::Kind::Bool, "a boolean"));
        return c.read_bool();
    }
};

// Integers must be JSON integers within the type's range: a fraction or an
// exponent makes a float ("invalid type"), a value outside the range is
// "invalid value".
template <std::integral T>
requires(!std::same_as<T, bool>) struct Codec<T> {
    static std::expected<void, Error> write(json::Writer& w, T v) {
        if constexpr (std::is_signed_v<T>)
            w.signed_integer(v);
        else
            w.unsigned_integer(v);
        return {};
    }
    template <Cursor C>
    static std::expected<T, Error> read(C& c) {
        constexpr std::string_view name = detail::integer_name<T>();
        ZORVIN_TRY_VOID(detail::expect_kind(c, json::Value::Kind::Number, name));
        const json::Number n = ZORVIN_TRY(c.read_number());
        switch (n.kind()) {
            case json::Number::Kind::Unsigned:
                if (n.unsigned_value() <= static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
                    return static_cast<T>(n.unsigned_value());
                break;
            case json::Number::Kind::Negative:
                if constexpr (std::is_signed_v<T>) {
                    if (n.negative_value() >=
                        static_cast<std::int64_t>(std::numeric_limits<T>::min()))
                        return static_cast<T>(n.negative_value());
                }
                break;
            case json::Number::Kind::Float:
                return std::unexpected(c.fail(Error::invalid_type(found::number(n), name)));
        }
        return std::unexpected(c.fail(Error::invalid_value(found::number(n), name)));
    }
};

// Floats accept any JSON number; f32 is written in its own shortest form.
template <std::floating_point T>
struct Codec<T> {
    static std::expected<void, Error> write(json::Writer& w, T v) {
        if constexpr (sizeof(T) == sizeof(float))
            w.float32(v);
        else
            w.float64(static_cast<double>(v));
        return {};
    }
    template <Cursor C>
    static std::expected<T, Error> read(C& c) {
        ZORVIN_TRY_VOID(detail::expect_kind(c, json::Value::Kind::Number,
                                            sizeof(T) == sizeof(float) ? "f32" : "f64"));
        const json::Number n = ZORVIN_TRY(c.read_number());
        return static_cast<T>(n.to_double());
    }
};

// Instants: RFC 3339 text, written in UTC with "Z".
template <>
struct Codec<timefmt::UtcInstant> {
    static constexpr std::string_view wanted = "an RFC 3339 formatted date and time string";
    static std::expected<void, Error> write(json::Writer& w, const timefmt::UtcInstant& v) {
        w.string(timefmt::format_rfc3339(v));
        return {};
    }
    template <Cursor C>
    static std::expected<timefmt::UtcInstant, Error> read(C& c) {
        std::string scratch;
        const std::string_view text = ZORVIN_TRY(detail::read_text(c, scratch, wanted));
        auto instant = timefmt::parse_rfc3339(text);
        if (!instant)
            return std::unexpected(c.fail(Error::date_time(instant.error())));
        return *instant;
    }
};

// Paths: their bytes as a JSON string; writing refuses a path that is not
// UTF-8. Any path type made from its text and giving it back by native()
// is written the same way (`struct Codec<P> : PathCodec<P> {}`).
std::expected<void, Error> write_path_text(json::Writer& w, std::string_view text);

template <class P>
struct PathCodec {
    static std::expected<void, Error> write(json::Writer& w, const P& v) {
        return write_path_text(w, v.native());
    }
    template <Cursor C>
    static std::expected<P, Error> read(C& c) {
        ZORVIN_TRY_VOID(detail::expect_kind(c, json::Value::Kind::String, "path string"));
        std::string text = ZORVIN_TRY(c.read_string());
        return P(std::move(text));
    }
};

template <>
struct Codec<std::filesystem::path> : PathCodec<std::filesystem::path> {};

// A json::Value is taken and written as it is.
template <>
struct Codec<json::Value> {
    static std::expected<void, Error> write(json::Writer& w, const json::Value& v) {
        w.value(v);
        return {};
    }
    template <Cursor C>
    static std::expected<json::Value, Error> read(C& c) {
        return c.read_value();
    }
};

// null is absent; O is a std::optional or an OptionalBox, the same JSON.
template <class O>
struct OptionalCodec {
    using T = typename O::value_type;
    static std::expected<void, Error> write(json::Writer& w, const O& v) {
        if (!v) {
            w.null();
            return {};
        }
        return Codec<T>::write(w, *v);
    }
    template <Cursor C>
    static std::expected<O, Error> read(C& c) {
        const json::Value::Kind kind = ZORVIN_TRY(c.peek());
        if (kind == json::Value::Kind::Null) {
            ZORVIN_TRY_VOID(c.read_null());
            return O();
        }
        T value = ZORVIN_TRY(Codec<T>::read(c));
        return O(std::move(value));
    }
};

template <class T>
struct Codec<std::optional<T>> : OptionalCodec<std::optional<T>> {};
template <class T>
struct Codec<OptionalBox<T>> : OptionalCodec<OptionalBox<T>> {};

template <class T>
struct Codec<std::vector<T>> {
    static std::expected<void, Error> write(json::Writer& w, const std::vector<T>& v) {
        w.begin_array();
        for (const T& element : v)
            ZORVIN_TRY_VOID(Codec<T>::write(w, element));
        w.end_array();
        return {};
    }
    template <Cursor C>
    static std::expected<std::vector<T>, Error> read(C& c) {
        ZORVIN_TRY_VOID(detail::expect_kind(c, json::Value::Kind::Array, "a sequence"));
        std::vector<T> out;
        ZORVIN_TRY_VOID(c.begin_array());
        while (ZORVIN_TRY(c.next_element())) {
            auto element = Codec<T>::read(c);
            if (!element)
                return std::unexpected(std::move(element).error());
            out.push_back(std::move(*element));
        }
        ZORVIN_TRY_VOID(c.end_array());
        return out;
    }
};

// A JSON object of any keys; of repeated keys the last one counts.
template <class T>
struct Codec<std::map<std::string, T>> {
    static std::expected<void, Error> write(json::Writer& w, const std::map<std::string, T>& v) {
        w.begin_object();
        for (const auto& [key, element] : v) {
            w.key(key);
            ZORVIN_TRY_VOID(Codec<T>::write(w, element));
        }
        w.end_object();
        return {};
    }
    template <Cursor C>
    static std::expected<std::map<std::string, T>, Error> read(C& c) {
        ZORVIN_TRY_VOID(detail::expect_kind(c, json::Value::Kind::Object, "a map"));
        std::map<std::string, T> out;
        ZORVIN_TRY_VOID(c.begin_object());
        while (true) {
            std::optional<std::string> key = ZORVIN_TRY(c.next_key());
            if (!key)
                break;
            T element = ZORVIN_TRY(Codec<T>::read(c));
            out.insert_or_assign(std::move(*key), std::move(element));
        }
        ZORVIN_TRY_VOID(c.end_object());
        return out;
    }
};

namespace detail {
Error enum_object_not_single();
}

// Closed enumerations: the string of a listed name (exact, case-sensitive), or
// on reading also a one-key object {"Name": null}. `names` is an array of
// pairs {value, "json name"}.
template <Enumeration E>
struct Codec<E> {
    static constexpr std::string_view wanted = "variant identifier";

    static std::vector<std::string_view> listed() {
        std::vector<std::string_view> out;
        for (const auto& [value, name] : DescribeEnum<E>::names)
            out.emplace_back(name);
        return out;
    }
    static std::optional<E> lookup(std::string_view text) {
        for (const auto& [value, name] : DescribeEnum<E>::names)
            if (std::string_view(name) == text)
                return value;
        return std::nullopt;
    }
    template <Cursor C>
    static std::expected<E, Error> named(C& c, std::string_view text) {
        if (auto value = lookup(text))
            return *value;
        const std::vector<std::string_view> names = listed();
        return std::unexpected(c.fail(Error::unknown_variant(text, names)));
    }

    static std::expected<void, Error> write(json::Writer& w, E v) {
        for (const auto& [value, name] : DescribeEnum<E>::names) {
            if (value == v) {
                w.string(name);
                return {};
            }
        }
        return std::unexpected(Error::invalid_value(
            found::number(json::Number::of_signed(static_cast<std::int64_t>(v))), wanted));
    }

    template <Cursor C>
    static std::expected<E, Error> read(C& c) {
        const json::Value::Kind kind = ZORVIN_TRY(c.peek());
        if (kind == json::Value::Kind::String) {
            std::string scratch;
            const std::string_view name = ZORVIN_TRY(detail::read_string_view(c, scratch));
            return named(c, name);
        }
        if (kind != json::Value::Kind::Object)
            return std::unexpected(c.invalid_type(wanted));
        ZORVIN_TRY_VOID(c.begin_object());
        std::optional<std::string> key = ZORVIN_TRY(c.next_key());
        if (!key) {
            ZORVIN_TRY_VOID(c.end_object());
            return std::unexpected(c.fail(detail::enum_object_not_single()));
        }
        const E value = ZORVIN_TRY(named(c, *key));
        ZORVIN_TRY_VOID(detail::expect_kind(c, json::Value::Kind::Null, "unit"));
        ZORVIN_TRY_VOID(c.read_null());
        if (ZORVIN_TRY(c.next_key()))
            return std::unexpected(c.fail(detail::enum_object_not_single()));
        ZORVIN_TRY_VOID(c.end_object());
        return value;
    }
};

// A JSON object keyed by an enumeration's names, members in the enumeration's
// order; a key that names no variant fails as an unknown variant. Of repeated
// keys the last one counts.
template <Enumeration E, class T>
struct Codec<std::map<E, T>> {
    static std::expected<void, Error> write(json::Writer& w, const std::map<E, T>& v) {
        w.begin_object();
        for (const auto& [key, element] : v) {
            bool named = false;
            for (const auto& [value, name] : DescribeEnum<E>::names) {
                if (value == key) {
                    w.key(name);
                    named = true;
                    break;
                }
            }
            if (!named)
                return std::unexpected(Error::invalid_value(
                    found::number(json::Number::of_signed(static_cast<std::int64_t>(key))),
                    Codec<E>::wanted));
            ZORVIN_TRY_VOID(Codec<T>::write(w, element));
        }
        w.end_object();
        return {};
    }
    template <Cursor C>
    static std::expected<std::map<E, T>, Error> read(C& c) {
        ZORVIN_TRY_VOID(detail::expect_kind(c, json::Value::Kind::Object, "a map"));
        std::map<E, T> out;
        ZORVIN_TRY_VOID(c.begin_object());
        while (true) {
            std::optional<std::string> key = ZORVIN_TRY(c.next_key());
            if (!key)
                break;
            const E named = ZORVIN_TRY(Codec<E>::named(c, *key));
            T element = ZORVIN_TRY(Codec<T>::read(c));
            out.insert_or_assign(named, std::move(element));
        }
        ZORVIN_TRY_VOID(c.end_object());
        return out;
    }
};

// For a type that is one value of another type in JSON (an id that is a bare
// string):  template <> struct record::Codec<NodeId>
//               : record::NewtypeCodec<NodeId, std::string, &NodeId::value> {};
template <class T, class Inner, Inner T::*member>
struct NewtypeCodec {
    static std::expected<void, Error> write(json::Writer& w, const T& v) {
        return Codec<Inner>::write(w, v.*member);
    }
    template <Cursor C>
    static std::expected<T, Error> read(C& c) {
        T out{};
        out.*member = ZORVIN_TRY(Codec<Inner>::read(c));
        return out;
    }
};

// ---------------------------------------------------------------------------
// Entry points.

// Writes `value` into a document being written (for one record inside a
// larger hand-made document).
template <class T>
std::expected<void, Error> write(json::Writer& w, const T& value) {
    return Codec<T>::write(w, value);
}

// `value` as JSON text, floats in the exponent form given. Fails only for
// values that have no JSON form (a path that is not UTF-8).
template <class T>
std::expected<std::string, Error> to_json(const T& value, Style style = Style::Compact,
                                          json::ExponentSign exponents = json::ExponentSign::Bare) {
    json::Writer w(style, exponents);
    ZORVIN_TRY_VOID(Codec<T>::write(w, value));
    return std::move(w).take();
}

// Reads one value from text holding exactly that value (white space around it
// allowed). Messages end with the position where reading stopped.
template <class T>
std::expected<T, Error> from_json(std::string_view text) {
    json::TextReader reader(text);
    TextCursor cursor(reader);
    // Returned as it is, so a large record is not moved on the way out.
    std::expected<T, Error> value = Codec<T>::read(cursor);
    if (value) {
        if (auto end = cursor.finish(); !end)
            value = std::unexpected(std::move(end).error());
    }
    return value;
}

// Reads one value from a parsed tree.
template <class T>
std::expected<T, Error> from_value(const json::Value& value) {
    TreeCursor cursor(value);
    return Codec<T>::read(cursor);
}

// from_value, taking the tree apart as it reads (see TreeCursor): the tree is
// left emptied, and a large one is never held twice over. Same value, same
// errors.
template <class T>
std::expected<T, Error> take_from_value(json::Value&& value) {
    TreeCursor cursor(std::move(value));
    return Codec<T>::read(cursor);
}

// `value` as a tree (by way of its text, so numbers have the kinds a reader of
// the text would see).
template <class T>
std::expected<json::Value, Error> to_value(const T& value) {
    const std::string text = ZORVIN_TRY(to_json(value));
    auto tree = json::parse(text);
    if (!tree)
        return std::unexpected(Error::syntax(tree.error()));
    return std::move(*tree);
}

}  // namespace zorvin::record
