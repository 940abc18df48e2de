// The policy bundle's TOML, starting from the built-in bundle and hostile shapes.
#include "driver.hpp"
#include "toml_seeds.hpp"
#include "zorvin/base/resources.hpp"
#include "zorvin/policy/policy.hpp"

namespace zorvin::fuzz {

std::vector<std::string> seeds() {
    std::vector<std::string> all = toml_shape_seeds();
    all.emplace_back(resources::find("bundle.toml").value());
    return all;
}

void feed(std::string_view input) {
    (void)policy::parse_bundle(input, "fuzz.toml");
}

}  // namespace zorvin::fuzz
