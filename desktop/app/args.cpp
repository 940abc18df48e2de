/*
 * Builds the argument error texts; required_arg passes the missing-key text as the other's reason,
 * so that message names key and command twice.
 */
#include "args.hpp"

namespace zorvin::desktop {

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
           "`: " + std::string(reason);
}

std::string missing_required_key(std::string_view command, std::string_view key) {
    return "command " + std::string(command) + " missing required key " + std::string(key);
}

}  // namespace zorvin::desktop
