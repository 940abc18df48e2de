// The site settings' TOML: the built-in file, one with a filled ladder
// and hostile shapes.
#include "driver.hpp"
#include "toml_seeds.hpp"
#include "zorvin/base/resources.hpp"
#include "zorvin/scan/site.hpp"

namespace zorvin::fuzz {

std::vector<std::string> seeds() {
    const std::string builtin(resources::find("site.toml").value());
    std::string filled = builtin;
    const std::string empty_ladder = "steps = []";
    filled.replace(filled.find(empty_ladder), empty_ladder.size(),
                   "steps = [{ id = \"a\", label = \"A\", path = \"/srv/a\" },\n"
                   "{ id = \"b\", label = \"B\", path = \"/srv/b\", ssh_target = \"h:/srv/b\" }]");
    std::vector<std::string> all = toml_shape_seeds();
    all.push_back(builtin);
    all.push_back(std::move(filled));
    return all;
}

void feed(std::string_view input) {
    (void)site::parse_settings(input);
}

}  // namespace zorvin::fuzz
