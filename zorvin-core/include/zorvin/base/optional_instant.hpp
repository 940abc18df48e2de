// OptionalInstant: an optional timefmt::UtcInstant in the instant's own 16
// bytes, for records kept by the million (a file node's creation and
// last-used times). A std::optional<UtcInstant> adds a flag that the
// alignment pads to 24 bytes; here absence is a nanosecond count no instant
// has (UtcInstant keeps its nanoseconds below 1,000,000,000).
//
// The interface is the part of std::optional its callers use, and it
// converts both ways, so a member can change from one to the other with its
// callers untouched. The record layer reads and writes it exactly like a
// std::optional (null when absent).
//
// A plain value; distinct objects are independent.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>

#include "zorvin/base/record.hpp"
#include "zorvin/base/timefmt.hpp"

namespace zorvin {

class OptionalInstant {
  public:
    using value_type = timefmt::UtcInstant;

    constexpr OptionalInstant() noexcept = default;
    constexpr OptionalInstant(std::nullopt_t) noexcept {}
    constexpr OptionalInstant(timefmt::UtcInstant instant) noexcept : instant_(instant) {}
    constexpr OptionalInstant(const std::optional<timefmt::UtcInstant>& instant) noexcept {
        if (instant)
            instant_ = *instant;
    }

    constexpr operator std::optional<timefmt::UtcInstant>() const noexcept {
        if (!has_value())
            return std::nullopt;
        return instant_;
    }

    constexpr bool has_value() const noexcept { return instant_.nanoseconds != kAbsent; }
    constexpr explicit operator bool() const noexcept { return has_value(); }

    constexpr const timefmt::UtcInstant& operator*() const noexcept { return instant_; }
    constexpr timefmt::UtcInstant& operator*() noexcept { return instant_; }
    constexpr const timefmt::UtcInstant* operator->() const noexcept { return &instant_; }
    constexpr timefmt::UtcInstant* operator->() noexcept { return &instant_; }
    constexpr timefmt::UtcInstant value_or(timefmt::UtcInstant fallback) const noexcept {
        return has_value() ? instant_ : fallback;
    }

    constexpr void reset() noexcept { instant_ = kNone; }
    constexpr timefmt::UtcInstant& emplace(timefmt::UtcInstant instant) noexcept {
        instant_ = instant;
        return instant_;
    }

    // std::optional's order: absent first, then by instant.
    friend constexpr bool operator==(const OptionalInstant&, const OptionalInstant&) = default;
    friend constexpr std::strong_ordering operator<=>(const OptionalInstant& a,
                                                      const OptionalInstant& b) noexcept {
        if (a.has_value() != b.has_value())
            return a.has_value() <=> b.has_value();
        return a.has_value() ? a.instant_ <=> b.instant_ : std::strong_ordering::equal;
    }
    friend constexpr bool operator==(const OptionalInstant& a, std::nullopt_t) noexcept {
        return !a.has_value();
    }
    friend constexpr bool operator==(const OptionalInstant& a, timefmt::UtcInstant b) noexcept {
        return a.has_value() && a.instant_ == b;
    }
    friend constexpr bool operator==(const OptionalInstant& a,
                                     const std::optional<timefmt::UtcInstant>& b) noexcept {
        return a == OptionalInstant(b);
    }

  private:
    static constexpr std::uint32_t kAbsent = 0xffff'ffff;
    static constexpr timefmt::UtcInstant kNone{0, kAbsent};

    timefmt::UtcInstant instant_ = kNone;
};

}  // namespace zorvin

namespace zorvin::record {
namespace detail {
template <>
inline constexpr bool is_optional<OptionalInstant> = true;
}  // namespace detail

template <>
struct Codec<OptionalInstant> : OptionalCodec<OptionalInstant> {};
}  // namespace zorvin::record
