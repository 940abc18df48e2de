// The site settings' TOML: the built-in file and one with a filled ladder.
#include "driver.hpp"
#include "zorvin/resources.hpp"
#include "zorvin/site.hpp"

namespace zorvin::fuzz {

std::vector<std::string> seeds() {
    const std::string builtin(resources::find("site.toml").value());
    std::string filled = builtin;
    const std::string empty_ladder = "steps = []";
    filled.replace(filled.find(empty_ladder), empty_ladder.size(),
                   "steps = [{ id = \"a\", label = \"A\", path = \"/srv/a\" },\n"
                   "{ id = \"b\", label = \"B\", path = \"/srv/b\", ssh_target = \"h:/srv/b\" }]");
    return {builtin, filled};
}

void feed(std::string_view input) {
    (void)site::parse_settings(input);
}

}  // namespace zorvin::fuzz
