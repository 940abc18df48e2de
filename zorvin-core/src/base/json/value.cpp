// The value tree: numbers that keep their kind and objects that keep their
// members' order.
#include <algorithm>

#include "zorvin/base/json.hpp"

namespace zorvin::json {

// Integers are converted on each call, so one beyond 2^53 may round: 9007199254740993 comes back
// as 9007199254740992.
double Number::to_double() const {
    switch (kind_) {
        case Kind::Unsigned:
            return static_cast<double>(unsigned_);
        case Kind::Negative:
            return static_cast<double>(negative_);
        case Kind::Float:
            return float_;
    }
    return 0.0;
}

bool operator==(const Number& a, const Number& b) {
    // Kinds are compared before values, so an Unsigned 1 and a Float 1.0 are unequal.
    if (a.kind_ != b.kind_)
        return false;
    switch (a.kind_) {
        case Number::Kind::Unsigned:
            return a.unsigned_ == b.unsigned_;
        case Number::Kind::Negative:
            return a.negative_ == b.negative_;
        case Number::Kind::Float:
            // Plain floating-point equality: 0.0 equals -0.0, and a NaN does not equal even
            // itself.
            return a.float_ == b.float_;
    }
    return false;
}

Value::Value(Array a) : data_(std::move(a)) {}
Value::Value(Object o) : data_(std::move(o)) {}

const Value* Value::find(std::string_view key) const {
    const Object* members = if_object();
    if (members == nullptr)
        return nullptr;
    // Searching from the back makes the last duplicate win: with members a=1, a=2, looking up a
    // yields 2.
    const auto it = std::find_if(members->rbegin(), members->rend(),
                                 [&](const Member& m) { return m.key == key; });
    return it == members->rend() ? nullptr : &it->value;
}

bool operator==(const Value& a, const Value& b) {
    return a.data_ == b.data_;
}

std::string to_string(const Value& value, Style style) {
    Writer w(style);
    w.value(value);
    return std::move(w).take();
}

// Sorts in place at every depth, one call level per level of nesting; array elements keep their
// order and scalars are left alone.
void sort_keys(Value& value) {
    if (Array* array = value.if_array()) {
        for (Value& element : *array)
            sort_keys(element);
    } else if (Object* object = value.if_object()) {
        // Stability keeps duplicate keys in their relative order, so find() still picks the same
        // member afterwards.
        std::stable_sort(object->begin(), object->end(),
                         [](const Member& a, const Member& b) { return a.key < b.key; });
        for (Member& member : *object)
            sort_keys(member.value);
    }
}

}  // namespace zorvin::json
