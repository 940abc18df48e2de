// The policy bundle built into the program, as a scan reads it.
#pragma once

#include "zorvin/base/resources.hpp"
#include "zorvin/policy/policy.hpp"

namespace zorvin::testing {

inline policy::BundleConfig builtin_bundle() {
    return policy::parse_bundle(resources::find("bundle.toml").value(), "bundle.toml").value();
}

}  // namespace zorvin::testing
