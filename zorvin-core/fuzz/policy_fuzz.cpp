// The policy bundle's TOML, starting from the built-in bundle.
#include "driver.hpp"
#include "zorvin/policy.hpp"
#include "zorvin/resources.hpp"

namespace zorvin::fuzz {

std::vector<std::string> seeds() {
    return {std::string(resources::find("bundle.toml").value())};
}

void feed(std::string_view input) {
    (void)policy::parse_bundle(input, "fuzz.toml");
}

}  // namespace zorvin::fuzz
