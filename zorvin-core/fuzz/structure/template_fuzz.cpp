// Structure templates: the built-in profiles written as templates, and
// hostile shapes.
#include "driver.hpp"
#include "toml_seeds.hpp"
#include "zorvin/structure/structure_profile.hpp"
#include "zorvin/structure/structure_template.hpp"

namespace zorvin::fuzz {

std::vector<std::string> seeds() {
    std::vector<std::string> all = toml_shape_seeds();
    all.push_back(structure_profile::to_toml_string(
        structure_profile::StructureProfile::media_archive_default()));
    return all;
}

void feed(std::string_view input) {
    (void)structure_profile::from_toml_str(input);
}

}  // namespace zorvin::fuzz
