// Float text appended straight to a writer's buffer (format_f64/format_f32
// give the same text as a string of its own).
#pragma once

#include <string>

#include "zorvin/base/json.hpp"

namespace zorvin::json::detail {

void append_f64(std::string& out, double value, ExponentSign sign);
void append_f32(std::string& out, float value, ExponentSign sign);

}  // namespace zorvin::json::detail
