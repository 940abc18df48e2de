// Number syntax of tag texts and key names, shared by the tag reader and the
// audio stage. The rules are deliberately narrow: what a stranger writes into
// a tag must either parse exactly or give nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace zorvin::audio_metadata::detail {

// Decimal digits with one optional leading "+", at least one digit, nothing
// else, at most `max`; absent otherwise (also on overflow).
std::optional<std::uint64_t> parse_unsigned(std::string_view text, std::uint64_t max);

// A 32-bit float in ordinary decimal syntax: optional sign, digits with an
// optional fraction (at least one digit in all), optional exponent; or "inf",
// "infinity", "nan" in any case. A value beyond the float range gives an
// infinity, one too small for it a zero, never an undefined conversion.
std::optional<float> parse_float(std::string_view text);

}  // namespace zorvin::audio_metadata::detail
