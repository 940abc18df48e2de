// Files built into the library from zorvin-core/resources (the policy bundle,
// the installation settings, the report schema and template). Adding a file
// to that folder makes it available here by its file name.
#pragma once

#include <optional>
#include <string_view>

namespace zorvin::resources {

// The embedded bytes of the resource with this file name, valid for the whole
// run of the program; nullopt when no such resource was built in.
std::optional<std::string_view> find(std::string_view name);

}  // namespace zorvin::resources
