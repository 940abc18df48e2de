// The protected-path test. Patterns are not globs: each is cut to a literal
// core that is sought as a substring, which protects more than a glob would.
// The one exception is a core with "*" but no "/" ("service-account*.json"):
// sought literally it would only protect a name holding an asterisk, so it is
// matched within the file name with "*" standing for any run of characters.
#include "zorvin/base/paths.hpp"
#include "zorvin/base/text.hpp"
#include "zorvin/policy/policy.hpp"

namespace zorvin::policy {
namespace {

std::string_view core_of(std::string_view pattern) {
    while (pattern.starts_with("**/"))
        pattern.remove_prefix(3);
    while (pattern.starts_with('*'))
        pattern.remove_prefix(1);
    while (pattern.ends_with("/**"))
        pattern.remove_suffix(3);
    while (pattern.ends_with('*'))
        pattern.remove_suffix(1);
    return pattern;
}

// Whether some run of `name` matches `core`, each "*" of which matches any
// run of characters. Taking every piece at its first place after the
// previous one finds a match whenever there is one.
bool contains_wildcard(std::string_view name, std::string_view core) {
    std::size_t from = 0;
    while (!core.empty()) {
        const std::size_t star = core.find('*');
        const std::string_view piece = core.substr(0, star);
        if (!piece.empty()) {
            const std::size_t at = name.find(piece, from);
            if (at == std::string_view::npos)
                return false;
            from = at + piece.size();
        }
        core = star == std::string_view::npos ? std::string_view() : core.substr(star + 1);
    }
    return true;
}

bool pattern_matches(std::string_view core, std::string_view path, std::string_view name) {
    const bool holds_slash = core.find('/') != std::string_view::npos;
    if (core.starts_with('.') || holds_slash)
        return path.find(core) != std::string_view::npos;
    if (core.find('*') != std::string_view::npos)
        return contains_wildcard(name, core);
    return name.find(core) != std::string_view::npos || path.find(core) != std::string_view::npos;
}

bool listed(const std::vector<std::string>& entries, std::string_view extension) {
    for (const std::string& entry : entries)
        if (entry == extension)
            return true;
    return false;
}

}  // namespace

bool is_sacred_path(const std::filesystem::path& path, const SacredPathConfig& config) {
    // Lower-cased as to_lower does, without allocating for a usual path.
    const text::LowerText path_text(path.native());
    const std::optional<std::string> raw_name = paths::file_name(path);
    const text::LowerText name(raw_name ? std::string_view(*raw_name) : std::string_view());
    for (const std::string& pattern : config.patterns) {
        const text::LowerText lowered(pattern);
        const std::string_view core = core_of(lowered.view());
        if (!core.empty() && pattern_matches(core, path_text.view(), name.view()))
            return true;
    }
    // The extension is what follows the name's last ".", unless that "." is
    // its first byte.
    const std::size_t dot = raw_name ? raw_name->rfind('.') : std::string::npos;
    if (dot == std::string::npos || dot == 0)
        return false;
    const text::LowerText extension(std::string_view(*raw_name).substr(dot + 1));
    return listed(config.database_extensions, extension.view()) ||
           listed(config.app_bundle_extensions, extension.view());
}

}  // namespace zorvin::policy
