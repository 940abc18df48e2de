/*
 * Builds policy errors and words them as messages. The factories store kind, path and detail
 * apart, with the path already in display form, and message() joins them when asked.
 */
#include "zorvin/base/paths.hpp"
#include "zorvin/policy/policy.hpp"

namespace zorvin::policy {

PolicyError PolicyError::io(const std::filesystem::path& path, std::string error) {
    return PolicyError(Kind::Io, paths::display(path), std::move(error));
}

PolicyError PolicyError::parse(const std::filesystem::path& path, std::string error) {
    return PolicyError(Kind::Parse, paths::display(path), std::move(error));
}

// An invariant concerns the bundle's content, so the path stays empty and message() leaves it out.
PolicyError PolicyError::invariant(std::string message) {
    return PolicyError(Kind::Invariant, {}, std::move(message));
}

std::string PolicyError::message() const {
    switch (kind_) {
        case Kind::Io:
            return "IO error reading " + path_ + ": " + text_;
        case Kind::Parse:
            return "Parse error in " + path_ + ": " + text_;
        case Kind::Invariant:
            break;
    }
    return "Invariant violation: " + text_;
}

}  // namespace zorvin::policy
