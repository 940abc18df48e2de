/*
 * Turns the text of site.toml into SiteSettings and refuses whatever it does not expect.
 * parse_settings parses the text, checks the top-level keys, then has read_ladder and read_sitrep
 * copy their tables into plain structs; builtin_settings feeds the embedded resource through the
 * same path. Errors travel as std::expected values and the first one ends the reading, so a caller
 * gets either complete settings or one error. Messages about a value carry its full key, such as
 * "ladder.steps[2].id".
 */
#include "zorvin/scan/site.hpp"

#include <toml++/toml.h>

#include <initializer_list>
#include <optional>

#include "base/toml/bounded_parse.hpp"
#include "zorvin/base/resources.hpp"
#include "zorvin/base/try.hpp"

namespace zorvin::site {

namespace {

// Serves both as the key for the resource lookup and as the source name given to the parser.
constexpr std::string_view kResourceName = "site.toml";

// Returning std::unexpected rather than a full expected lets readers with different value types
// all use it.
std::unexpected<SiteError> invalid(std::string_view key, std::string_view what) {
    return std::unexpected(
        SiteError(SiteError::Kind::Invalid, std::string(key) + ": " + std::string(what)));
}

// Refuses keys of `table` other than `allowed`; `where` prefixes the names.
std::expected<void, SiteError> only_keys(const toml::table& table, std::string_view where,
                                         std::initializer_list<std::string_view> allowed) {
    // Without this check a misspelt optional key would pass unnoticed: a step with "ssh_targt"
    // would be taken for a local destination. Absent keys are not detected here but by the readers
    // that need them.
    for (const auto& [key, value] : table) {
        bool known = false;
        for (std::string_view name : allowed)
            known = known || key.str() == name;
        // The prefix already ends in its dot, so "ladder." and "foo" give "ladder.foo: unknown
        // key".
        if (!known)
            return invalid(std::string(where) + std::string(key.str()), "unknown key");
    }
    return {};
}

// as_table gives null both for an absent key and for a value of another type, so the two share one
// message. The pointer belongs to the parent table and is valid only as long as that lives.
std::expected<const toml::table*, SiteError> table_at(const toml::table& parent,
                                                      std::string_view key) {
    const toml::table* table = parent[key].as_table();
    if (table == nullptr)
        return invalid(key, "expected a table");
    return table;
}

// The key is used for the lookup and the longer name for the message.
std::expected<const toml::array*, SiteError> array_at(const toml::table& parent,
                                                      std::string_view key, std::string_view name) {
    const toml::array* array = parent[key].as_array();
    if (array == nullptr)
        return invalid(name, "expected an array");
    return array;
}

std::expected<std::string, SiteError> string_of(const toml::node* node, std::string_view name) {
    const std::optional<std::string> text = node ? node->value<std::string>() : std::nullopt;
    // value() is toml++'s lenient getter, so the type is tested as well and only a real TOML
    // string passes. A null node leaves the text empty, and the short circuit then keeps it from
    // being dereferenced.
    if (!text || node->type() != toml::node_type::string)
        return invalid(name, "expected a string");
    return *text;
}

std::expected<std::string, SiteError> non_empty_string(const toml::table& table,
                                                       std::string_view key,
                                                       std::string_view name) {
    // get returns null for an absent key, so a required key that is left out is reported as
    // "expected a string".
    std::string text = ZORVIN_TRY(string_of(table.get(key), name));
    if (text.empty())
        return invalid(name, "must not be empty");
    return text;
}

std::expected<dest_ladder::DestCandidate, SiteError> read_step(const toml::node& node,
                                                               std::string_view name) {
    const toml::table* step = node.as_table();
    if (step == nullptr)
        return invalid(name, "expected a table");
    // For the first step this makes "ladder.steps[0].", ready to be put before each key name.
    const std::string where = std::string(name) + ".";
    ZORVIN_TRY_VOID(only_keys(*step, where, {"id", "label", "path", "ssh_target"}));
    std::string id = ZORVIN_TRY(non_empty_string(*step, "id", where + "id"));
    std::string label = ZORVIN_TRY(non_empty_string(*step, "label", where + "label"));
    std::string path = ZORVIN_TRY(non_empty_string(*step, "path", where + "path"));
    dest_ladder::DestCandidate candidate{
        .dest_id = std::move(id),
        .dest_label = std::move(label),
        .dest_path = std::move(path),
    };
    // The one optional key. Absent, it leaves the target unset and the step is probed as a local
    // folder; present, it must be a non-empty string, so an empty one cannot stand for "local".
    if (step->contains("ssh_target"))
        candidate.ssh_target =
            ZORVIN_TRY(non_empty_string(*step, "ssh_target", where + "ssh_target"));
    return candidate;
}

// Both arrays have to be present but may be empty. The steps keep their order from the text, and
// that is the order in which probe_ladder tries them.
std::expected<dest_ladder::LadderSettings, SiteError> read_ladder(const toml::table& ladder) {
    ZORVIN_TRY_VOID(only_keys(ladder, "ladder.", {"steps", "protected_destinations"}));
    dest_ladder::LadderSettings settings;
    const toml::array* steps = ZORVIN_TRY(array_at(ladder, "steps", "ladder.steps"));
    for (std::size_t i = 0; i < steps->size(); ++i) {
        // The index counts from 0, so the second step is named "ladder.steps[1]".
        const std::string name = "ladder.steps[" + std::to_string(i) + "]";
        dest_ladder::DestCandidate step = ZORVIN_TRY(read_step(*steps->get(i), name));
        settings.builtin_ladder.push_back(std::move(step));
    }
    const toml::array* fragments =
        ZORVIN_TRY(array_at(ladder, "protected_destinations", "ladder.protected_destinations"));
    for (std::size_t i = 0; i < fragments->size(); ++i) {
        const std::string name = "ladder.protected_destinations[" + std::to_string(i) + "]";
        // An empty fragment would be part of every path.
        std::string fragment = ZORVIN_TRY(string_of(fragments->get(i), name));
        if (fragment.empty())
            return invalid(name, "must not be empty");
        settings.protected_fragments.push_back(std::move(fragment));
    }
    return settings;
}

// All five texts are required and must be non-empty; none has a default.
std::expected<SitrepTexts, SiteError> read_sitrep(const toml::table& sitrep) {
    ZORVIN_TRY_VOID(only_keys(sitrep, "sitrep.",
                              {"risk_backup", "unproven_backup_restore", "plan_c_purpose",
                               "plan_r_backup_restore", "plan_p_purpose"}));
    const auto text = [&](std::string_view key) {
        return non_empty_string(sitrep, key, "sitrep." + std::string(key));
    };
    // Each text is read on its own line because ZORVIN_TRY leaves the function at the first
    // failure, so with several bad texts the earliest in this order is reported.
    std::string risk_backup = ZORVIN_TRY(text("risk_backup"));
    std::string unproven_backup_restore = ZORVIN_TRY(text("unproven_backup_restore"));
    std::string plan_c_purpose = ZORVIN_TRY(text("plan_c_purpose"));
    std::string plan_r_backup_restore = ZORVIN_TRY(text("plan_r_backup_restore"));
    std::string plan_p_purpose = ZORVIN_TRY(text("plan_p_purpose"));
    return SitrepTexts{
        .risk_backup = std::move(risk_backup),
        .unproven_backup_restore = std::move(unproven_backup_restore),
        .plan_c_purpose = std::move(plan_c_purpose),
        .plan_r_backup_restore = std::move(plan_r_backup_restore),
        .plan_p_purpose = std::move(plan_p_purpose),
    };
}

}  // namespace

std::string SiteError::message() const {
    // The prefix is added only here, so detail_ stays free of it and messages should not bring
    // their own.
    return "site settings: " + detail_;
}

std::expected<SiteSettings, SiteError> parse_settings(std::string_view toml_text) {
    // Owns the whole document. The table pointers below lead into it, so it has to stay alive
    // until both readers have copied their strings.
    auto parsed = toml_record::parse_bounded(toml_text, kResourceName);
    if (!parsed)
        return std::unexpected(SiteError(
            SiteError::Kind::Syntax, "invalid TOML at line " + std::to_string(parsed.error().line) +
                                         ": " + parsed.error().description));
    const toml::table& document = *parsed;
    // The empty prefix leaves top-level keys with their bare names in messages.
    ZORVIN_TRY_VOID(only_keys(document, "", {"ladder", "sitrep"}));
    const toml::table* ladder_table = ZORVIN_TRY(table_at(document, "ladder"));
    // Both tables are looked up before either is read, so a missing "sitrep" is reported ahead of
    // any mistake inside "ladder".
    const toml::table* sitrep_table = ZORVIN_TRY(table_at(document, "sitrep"));
    dest_ladder::LadderSettings ladder = ZORVIN_TRY(read_ladder(*ladder_table));
    SitrepTexts sitrep = ZORVIN_TRY(read_sitrep(*sitrep_table));
    return SiteSettings{.ladder = std::move(ladder), .sitrep = std::move(sitrep)};
}

// Missing means that the resource itself was not found; Syntax and Invalid come from its text.
// Nothing is cached, so each call parses again, and a caller that needs the settings often should
// keep the result.
std::expected<SiteSettings, SiteError> builtin_settings() {
    const std::optional<std::string_view> text = resources::find(kResourceName);
    if (!text)
        return std::unexpected(
            SiteError(SiteError::Kind::Missing, "the built-in site.toml is missing"));
    return parse_settings(*text);
}

}  // namespace zorvin::site
