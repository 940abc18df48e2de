// OptionalBox<T>: an optional value kept on the heap, for large members that
// most records lack. Empty, it costs one pointer where a std::optional<T>
// would reserve the whole T; present, it owns its own copy (value semantics:
// copies are deep, moves take the allocation). The interface is the part of
// std::optional the records use, so a member can change from one to the
// other with its callers untouched. The record layer reads and writes it
// exactly like a std::optional (zorvin/base/record.hpp).
//
// Not thread-safe on one object; distinct objects are independent.
#pragma once

#include <concepts>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace zorvin {

template <class T>
class OptionalBox;

namespace detail {
template <class T>
inline constexpr bool is_optional_box = false;
template <class T>
inline constexpr bool is_optional_box<OptionalBox<T>> = true;

// A value a box of T is made from directly (not another box, not nullopt, not
// a std::optional).
template <class U, class T>
concept BoxValue =
    !is_optional_box<std::remove_cvref_t<U>> &&
    !std::same_as<std::remove_cvref_t<U>, std::nullopt_t> &&
    !std::same_as<std::remove_cvref_t<U>, std::optional<T>> && std::constructible_from<T, U&&>;
}  // namespace detail

template <class T>
class OptionalBox {
  public:
    using value_type = T;

    OptionalBox() noexcept = default;
    OptionalBox(std::nullopt_t) noexcept {}
    template <detail::BoxValue<T> U = T>
    OptionalBox(U&& value) : value_(std::make_unique<T>(std::forward<U>(value))) {}
    OptionalBox(const std::optional<T>& value)
        : value_(value ? std::make_unique<T>(*value) : nullptr) {}
    OptionalBox(std::optional<T>&& value)
        : value_(value ? std::make_unique<T>(std::move(*value)) : nullptr) {}

    OptionalBox(const OptionalBox& other)
        : value_(other.value_ ? std::make_unique<T>(*other.value_) : nullptr) {}
    OptionalBox(OptionalBox&&) noexcept = default;
    OptionalBox& operator=(const OptionalBox& other) {
        if (this != &other)
            assign_from(other.value_.get());
        return *this;
    }
    OptionalBox& operator=(OptionalBox&&) noexcept = default;
    ~OptionalBox() = default;

    OptionalBox& operator=(std::nullopt_t) noexcept {
        value_.reset();
        return *this;
    }
    template <detail::BoxValue<T> U = T>
    OptionalBox& operator=(U&& value) {
        if (value_)
            *value_ = std::forward<U>(value);
        else
            value_ = std::make_unique<T>(std::forward<U>(value));
        return *this;
    }
    OptionalBox& operator=(const std::optional<T>& value) {
        assign_from(value ? &*value : nullptr);
        return *this;
    }
    OptionalBox& operator=(std::optional<T>&& value) {
        if (value)
            *this = std::move(*value);
        else
            value_.reset();
        return *this;
    }

    template <class... Args>
    T& emplace(Args&&... args) {
        value_ = std::make_unique<T>(std::forward<Args>(args)...);
        return *value_;
    }
    void reset() noexcept { value_.reset(); }

    bool has_value() const noexcept { return value_ != nullptr; }
    explicit operator bool() const noexcept { return has_value(); }

    T& operator*() & { return *value_; }
    const T& operator*() const& { return *value_; }
    T&& operator*() && { return std::move(*value_); }
    T* operator->() { return value_.get(); }
    const T* operator->() const { return value_.get(); }

    friend bool operator==(const OptionalBox& a, const OptionalBox& b) {
        if (a.has_value() != b.has_value())
            return false;
        return !a.has_value() || *a == *b;
    }
    friend bool operator==(const OptionalBox& a, std::nullopt_t) noexcept { return !a.has_value(); }
    friend bool operator==(const OptionalBox& a, const std::optional<T>& b) {
        if (a.has_value() != b.has_value())
            return false;
        return !a.has_value() || *a == *b;
    }
    template <detail::BoxValue<T> U>
    requires std::equality_comparable_with<T, U>
    friend bool operator==(const OptionalBox& a, const U& b) { return a.has_value() && *a == b; }

  private:
    void assign_from(const T* value) {
        if (!value)
            value_.reset();
        else if (value_)
            *value_ = *value;
        else
            value_ = std::make_unique<T>(*value);
    }

    std::unique_ptr<T> value_;
};

}  // namespace zorvin
