// Compiling a schema: a first walk registers every schema resource (`$id`)
// and anchor, then each subschema becomes a node, its keywords checks. Nodes
// are handed out before they are compiled (a work list finishes them), so a
// reference to a schema still being compiled is just its index.
#include <algorithm>
#include <cctype>
#include <deque>
#include <string>
#include <unordered_map>

#include "assertions.hpp"
#include "compiled.hpp"
#include "embedded.hpp"
#include "formats.hpp"
#include "uri.hpp"
#include "values.hpp"
#include "zorvin/base/try.hpp"

namespace zorvin::json_schema {
namespace {

// The base of a schema without `$id`: references within it resolve against
// this, and nothing outside it can name it.
constexpr std::string_view kDefaultBase = "urn:x-zorvin:schema";

// Keywords that only annotate: known, accepted, never checked.
bool is_annotation(std::string_view k) {
    // compile() skips these before looking at their values, so even a "title" that is a number is
    // accepted.
    static constexpr std::string_view kAnnotations[] = {
        "title",    "description", "default",         "deprecated",       "readOnly",   "writeOnly",
        "examples", "$comment",    "contentEncoding", "contentMediaType", "$vocabulary"};
    return std::find(std::begin(kAnnotations), std::end(kAnnotations), k) != std::end(kAnnotations);
}

// Where a schema value sits: the base its references resolve against, its
// resource and its JSON Pointer in its document (for error messages).
struct Place {
    std::string base;
    ResourceIndex resource = 0;
    std::string pointer;
};

// The token is escaped because a '/' inside a member name would otherwise read as a step of the
// pointer.
std::string child(const std::string& pointer, std::string_view token) {
    return pointer + "/" + escape_pointer_token(token);
}

// The first character must be a letter or '_', so "a-1" passes while "1a" and the empty name fail.
// No valid name starts with '/', which is how resolve() tells an anchor from a JSON Pointer. The
// casts matter because the <cctype> functions are undefined for negative char values.
bool valid_anchor_name(std::string_view name) {
    if (name.empty() || !(std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_'))
        return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
    });
}

// Works on one schema, once. Values are known by their address throughout, so the schema given to
// run() must neither move nor change until run() returns.
class Compiler {
  public:
    explicit Compiler(BuildOptions options) : options_(options) {}

    std::expected<Compiled, SchemaError> run(const json::Value& root) {
        // The root is entered under the default base before the walk, so the outermost resource
        // always has index 0. If the root also has an `$id`, index() registers it a second time
        // under that identifier.
        const ResourceIndex outermost =
            ZORVIN_TRY(new_resource(std::string(kDefaultBase), root, ""));
        ZORVIN_TRY_VOID(index(root, std::string(kDefaultBase), outermost, ""));
        // The root need not be node 0: the walk above may already have handed out nodes for
        // dynamic anchors.
        out_.root = node_for(root);
        while (!pending_.empty()) {
            // The pair is copied out because pop_front() destroys the entry, and compile() may
            // append further entries. The loop ends because node_for() queues each schema value
            // only once.
            const auto [node, value] = pending_.front();
            pending_.pop_front();
            ZORVIN_TRY_VOID(compile(node, *value));
        }
        return std::move(out_);
    }

  private:
    using Result = std::expected<void, SchemaError>;

    // The walk over subschemas that registers resources and anchors.
    Result index(const json::Value& value, std::string base, ResourceIndex resource,
                 std::string pointer) {
        // resolve() calls this again for targets the walk may have seen already. Without this
        // stop, a second visit to a schema with an `$id` would be reported as a duplicate
        // identifier.
        if (places_.contains(&value))
            return {};
        const json::Object* object = value.if_object();
        if (object != nullptr) {
            if (const json::Value* id = value.find("$id"); id != nullptr) {
                const std::string* text = id->if_string();
                if (text == nullptr)
                    return std::unexpected(
                        SchemaError::invalid_keyword("$id", pointer, "expected a string"));
                // An `$id` ending in a bare '#' has an empty fragment and gets through;
                // without_fragment() then drops the '#'.
                if (!fragment_of(*text).empty())
                    return std::unexpected(SchemaError::invalid_keyword(
                        "$id", pointer, "an identifier takes no fragment"));
                // From here down, the subschemas inherit the new base and resource. The pointer is
                // not restarted, since error messages count from the root of the document.
                base = std::string(without_fragment(resolve_uri(base, *text)));
                resource = ZORVIN_TRY(new_resource(base, value, pointer));
            }
        }
        // This must come before the anchors, because node_for() looks the place up. Values that
        // are not objects get a place too: booleans are valid schemas, and compile() needs the
        // pointer to report a root of the wrong type.
        places_.emplace(&value, Place{base, resource, pointer});
        if (object == nullptr)
            return {};

        for (const char* keyword : {"$anchor", "$dynamicAnchor"}) {
            const json::Value* anchor = value.find(keyword);
            if (anchor == nullptr)
                continue;
            const std::string* name = anchor->if_string();
            if (name == nullptr || !valid_anchor_name(*name))
                return std::unexpected(
                    SchemaError::invalid_keyword(keyword, pointer, "not a valid anchor name"));
            // An anchor is keyed by base and name: "node" under the default base becomes
            // "urn:x-zorvin:schema#node". A dynamic anchor is entered here as well, so a plain
            // `$ref` can name it.
            by_uri_.insert_or_assign(base + "#" + *name, &value);
            // Taking a node here queues the schema for compiling even if no reference names it, so
            // the resource's list of dynamic anchors is complete before the first node is
            // compiled.
            if (std::string_view(keyword) == "$dynamicAnchor")
                out_.resources[resource].dynamic_anchors.emplace_back(*name, node_for(value));
        }
        // Only keywords that hold subschemas are followed. An "$id" inside the data of enum, const
        // or default is therefore not taken for an identifier. Values of the wrong shape are
        // passed over silently here and reported by compile(). A new keyword with subschemas has
        // to be added both here and there, or node_for() will not find their places.
        for (const auto& [key, member] : *object) {
            const std::string at = child(pointer, key);
            if (key == "$defs" || key == "definitions" || key == "properties" ||
                key == "patternProperties") {
                if (const json::Object* map = member.if_object())
                    for (const auto& [name, sub] : *map)
                        ZORVIN_TRY_VOID(index(sub, base, resource, child(at, name)));
            } else if (key == "allOf" || key == "anyOf" || key == "oneOf") {
                if (const json::Array* list = member.if_array())
                    for (std::size_t i = 0; i < list->size(); ++i)
                        ZORVIN_TRY_VOID(
                            index((*list)[i], base, resource, child(at, std::to_string(i))));
            } else if (key == "additionalProperties" || key == "propertyNames" || key == "items" ||
                       key == "not") {
                ZORVIN_TRY_VOID(index(member, base, resource, at));
            }
        }
        return {};
    }

    std::expected<ResourceIndex, SchemaError> new_resource(const std::string& uri,
                                                           const json::Value& value,
                                                           const std::string& pointer) {
        // emplace() leaves an existing entry alone and returns false, which is how a second use of
        // an identifier shows up.
        if (!by_uri_.emplace(uri, &value).second)
            return std::unexpected(SchemaError::duplicate_identifier(uri, pointer));
        // Resources are only ever appended, so an index stays good once it is handed out.
        out_.resources.push_back(Resource{uri, {}});
        return static_cast<ResourceIndex>(out_.resources.size() - 1);
    }

    // The node of an indexed schema value, handed out now, compiled later.
    NodeIndex node_for(const json::Value& value) {
        // One schema value has one node, however many references lead to it. This is what ends
        // recursion: in a schema whose property "child" is {"$ref": "#"}, the reference gets the
        // root's existing index.
        if (const auto it = nodes_.find(&value); it != nodes_.end())
            return it->second;
        const auto index = static_cast<NodeIndex>(out_.nodes.size());
        out_.nodes.emplace_back();
        // at() throws for a value that index() has not visited, so the walk must come first.
        out_.nodes.back().resource = places_.at(&value).resource;
        nodes_.emplace(&value, index);
        pending_.emplace_back(index, &value);
        return index;
    }

    // A subschema under `key`: indexed by the walk unless the keyword's
    // value has the wrong shape, which compile() reports first.
    std::expected<NodeIndex, SchemaError> subschema(const json::Value& value,
                                                    std::string_view keyword,
                                                    const std::string& pointer) {
        // This test guards node_for(): a value that is neither an object nor a boolean is not a
        // schema and ends as an error at its own pointer.
        if (!value.if_object() && !value.if_bool())
            return std::unexpected(
                SchemaError::invalid_keyword(std::string(keyword), pointer, "expected a schema"));
        return node_for(value);
    }

    // The schema value a reference names, loading an embedded meta-schema
    // document when the reference points into one.
    std::expected<const json::Value*, SchemaError> resolve(const std::string& reference,
                                                           const Place& place,
                                                           const std::string& keyword) {
        const std::string uri = resolve_uri(place.base, reference);
        const std::string document(without_fragment(uri));
        const std::string_view fragment = fragment_of(uri);
        auto unresolved = [&] {
            return std::unexpected(SchemaError::unresolved_reference(reference, place.pointer));
        };
        // A document already registered, be it part of the user's schema or loaded earlier, is
        // used as it is; only an unknown one is looked for among the embedded documents.
        if (!by_uri_.contains(document)) {
            const auto text = embedded_document(document);
            if (!text)
                return unresolved();
            auto parsed = json::parse(*text);
            if (!parsed)
                return unresolved();
            // The value is moved to its final home before it is indexed, because the maps keep its
            // address and those of its parts.
            const json::Value& loaded = owned_.emplace_back(std::move(*parsed));
            ZORVIN_TRY_VOID(index(loaded, document, 0, ""));
        }
        // index() enters a loaded document only through its `$id`, so an embedded document must
        // declare the identifier it is looked up by, or at() throws.
        const json::Value* resource = by_uri_.at(document);
        if (fragment.empty())
            return resource;
        // The fragment is decoded before it is split: "/$defs/a%20b" becomes "/$defs/a b". It is
        // not empty at this point, so front() below has a character to read.
        const auto decoded = percent_decode(fragment);
        if (!decoded)
            return unresolved();
        if (decoded->front() != '/') {
            const auto it = by_uri_.find(document + "#" + *decoded);
            if (it == by_uri_.end())
                return unresolved();
            return it->second;
        }
        // A JSON Pointer from the resource's root.
        const json::Value* at = resource;
        // Starts from the resource's own pointer, so that a target below a nested `$id` is still
        // located from the root of its document.
        std::string pointer = places_.at(resource).pointer;
        std::size_t start = 1;
        // The bound is inclusive so that a trailing slash gives an empty last token: "/a/" yields
        // "a" and then "", which names the member with the empty key.
        while (start <= decoded->size()) {
            std::size_t end = decoded->find('/', start);
            if (end == std::string::npos)
                end = decoded->size();
            std::string token;
            // Both escapes are undone in a single pass. "~01" becomes "~1", whereas replacing "~0"
            // first and "~1" afterwards would wrongly turn it into "/".
            for (std::size_t i = start; i < end; ++i) {
                if ((*decoded)[i] == '~' && i + 1 < end && (*decoded)[i + 1] == '0') {
                    token += '~';
                    ++i;
                } else if ((*decoded)[i] == '~' && i + 1 < end && (*decoded)[i + 1] == '1') {
                    token += '/';
                    ++i;
                } else {
                    token += (*decoded)[i];
                }
            }
            if (at->if_object() != nullptr) {
                at = at->find(token);
            } else if (const json::Array* list = at->if_array()) {
                const bool digits =
                    !token.empty() && std::all_of(token.begin(), token.end(),
                                                  [](char c) { return c >= '0' && c <= '9'; });
                // At most nine digits are converted, so std::stoul() cannot throw for a number out
                // of range. Anything else takes the list's size as its index, which the next line
                // turns into a null pointer and so an unresolved reference.
                const std::size_t i =
                    digits && token.size() < 10 ? std::stoul(token) : list->size();
                at = i < list->size() ? &(*list)[i] : nullptr;
            } else {
                at = nullptr;
            }
            if (at == nullptr)
                return unresolved();
            pointer = child(pointer, token);
            start = end + 1;
        }
        // A pointer can lead to any value in the document, such as a string or a list, so the
        // target's type is tested before it is indexed as a schema.
        if (!at->if_object() && !at->if_bool())
            return std::unexpected(
                SchemaError::invalid_keyword(keyword, place.pointer, "reference to a non-schema"));
        // A pointer may lead where the walk did not go (inside an unknown
        // member of a known document): index it from its resource.
        const Place& home = places_.at(resource);
        // Does nothing for a target the walk has already placed. `home` stays valid while places
        // are added, because an unordered_map keeps its elements where they are when it rehashes.
        ZORVIN_TRY_VOID(index(*at, home.base, home.resource, pointer));
        return at;
    }

    Result compile(NodeIndex index, const json::Value& value) {
        // A boolean schema has no checks, only its fixed verdict.
        if (const bool* b = value.if_bool()) {
            out_.nodes[index].constant = *b;
            return {};
        }
        const json::Object* object = value.if_object();
        const Place place = places_.at(&value);
        if (object == nullptr)
            return std::unexpected(SchemaError::invalid_keyword("schema", place.pointer,
                                                                "expected an object or a boolean"));
        std::vector<Check> checks;
        for (const auto& [key, member] : *object) {
            const std::string at = child(place.pointer, key);
            auto invalid = [&](std::string why) {
                return std::unexpected(SchemaError::invalid_keyword(key, at, std::move(why)));
            };
            if (is_annotation(key)) {
                continue;
            } else if (key == "$schema" || key == "$id" || key == "$anchor" ||
                       key == "$dynamicAnchor") {
                // This matters for `$schema`; index() has already refused the other three when
                // they are not strings.
                if (!member.if_string())
                    return invalid("expected a string");
            } else if (key == "$defs" || key == "definitions") {
                const json::Object* map = member.if_object();
                if (map == nullptr)
                    return invalid("expected an object of schemas");
                // The definitions add no check to this node, but each gets a node of its own and
                // is compiled, so a mistake in an unused definition still fails the build.
                for (const auto& [name, sub] : *map)
                    ZORVIN_TRY_VOID(subschema(sub, key, child(at, name)));
            } else if (key == "$ref" || key == "$dynamicRef") {
                const std::string* reference = member.if_string();
                if (reference == nullptr)
                    return invalid("expected a string");
                // This may load and index an embedded document. The target is only queued by
                // node_for(), not compiled here, so circular references do no harm.
                const json::Value* target = ZORVIN_TRY(resolve(*reference, place, key));
                const NodeIndex node = node_for(*target);
                if (key == "$ref") {
                    checks.emplace_back(check::Ref{node});
                } else {
                    // Dynamic only when the static target declares the same
                    // dynamic anchor; otherwise it behaves like $ref.
                    std::optional<std::string> anchor;
                    const std::string fragment(fragment_of(*reference));
                    const json::Value* declared = target->find("$dynamicAnchor");
                    // "#node" is dynamic if its target has "$dynamicAnchor": "node".
                    // "#/$defs/node" is not, even when it leads to the same schema, because its
                    // fragment is a pointer.
                    if (!fragment.empty() && fragment.front() != '/' && declared != nullptr &&
                        declared->if_string() && *declared->if_string() == fragment)
                        anchor = fragment;
                    checks.emplace_back(check::DynamicRef{node, std::move(anchor)});
                }
            } else if (is_assertion(key)) {
                auto check = ZORVIN_TRY(compile_assertion(key, member, at, options_));
                // An empty optional means the keyword was valid but asks for no check.
                if (check)
                    checks.push_back(std::move(*check));
            } else if (key == "properties") {
                const json::Object* map = member.if_object();
                if (map == nullptr)
                    return invalid("expected an object of schemas");
                check::Properties properties;
                for (const auto& [name, sub] : *map) {
                    const NodeIndex node = ZORVIN_TRY(subschema(sub, key, child(at, name)));
                    properties.by_name.emplace_back(name, node);
                }
                // The entries are left in order of name, not in the order of the schema.
                std::sort(properties.by_name.begin(), properties.by_name.end());
                checks.emplace_back(std::move(properties));
            } else if (key == "patternProperties") {
                const json::Object* map = member.if_object();
                if (map == nullptr)
                    return invalid("expected an object of schemas");
                check::PatternProperties patterns;
                for (const auto& [source, sub] : *map) {
                    auto pattern = compile_pattern(source);
                    // A bad pattern is reported at the keyword, while a bad subschema is reported
                    // at its own member below it.
                    if (!pattern)
                        return invalid(pattern.error().message());
                    const NodeIndex node = ZORVIN_TRY(subschema(sub, key, child(at, source)));
                    patterns.by_pattern.emplace_back(std::move(*pattern), node);
                }
                checks.emplace_back(std::move(patterns));
            } else if (key == "additionalProperties") {
                check::AdditionalProperties additional;
                additional.schema = ZORVIN_TRY(subschema(member, key, at));
                // The sibling keywords are read from the schema object itself, so their order in
                // the text does not matter. With properties "b" and "a" and one pattern "^x-",
                // `declared` becomes a, b and `patterns` holds one entry.
                if (const json::Value* declared = value.find("properties"))
                    if (const json::Object* map = declared->if_object())
                        for (const auto& m : *map)
                            additional.declared.push_back(m.key);
                std::sort(additional.declared.begin(), additional.declared.end());
                if (const json::Value* declared = value.find("patternProperties"))
                    if (const json::Object* map = declared->if_object())
                        for (const auto& m : *map)
                            if (auto pattern = compile_pattern(m.key))
                                additional.patterns.push_back(std::move(*pattern));
                checks.emplace_back(std::move(additional));
            } else if (key == "propertyNames") {
                checks.emplace_back(check::PropertyNames{ZORVIN_TRY(subschema(member, key, at))});
            } else if (key == "items") {
                // subschema() would refuse a list as well; testing first gives a message that says
                // what to use instead.
                if (member.if_array())
                    return invalid("expected a schema (a list of schemas is `prefixItems`)");
                checks.emplace_back(check::Items{ZORVIN_TRY(subschema(member, key, at))});
            } else if (key == "not") {
                checks.emplace_back(check::Not{ZORVIN_TRY(subschema(member, key, at))});
            } else if (key == "allOf" || key == "anyOf" || key == "oneOf") {
                const json::Array* list = member.if_array();
                // An empty list is an error, so a combinator always has at least one schema.
                if (list == nullptr || list->empty())
                    return invalid("expected a non-empty array of schemas");
                check::Combinator combinator{key == "allOf"   ? check::Combine::AllOf
                                             : key == "anyOf" ? check::Combine::AnyOf
                                                              : check::Combine::OneOf,
                                             {}};
                for (std::size_t i = 0; i < list->size(); ++i) {
                    const NodeIndex node =
                        ZORVIN_TRY(subschema((*list)[i], key, child(at, std::to_string(i))));
                    combinator.schemas.push_back(node);
                }
                checks.emplace_back(std::move(combinator));
            } else {
                // Unknown keywords fail the build instead of being ignored, so a misspelling such
                // as "minLenght" is caught. The error points at the schema that holds the keyword.
                return std::unexpected(SchemaError::unknown_keyword(key, place.pointer));
            }
        }
        // The node is looked up by index only now, because node_for() may have appended nodes
        // during the loop and a reference taken earlier might no longer hold.
        out_.nodes[index].checks = std::move(checks);
        return {};
    }

    BuildOptions options_;
    // Grows during both the walk and the compiling; run() moves it out at the end, which leaves
    // the compiler spent.
    Compiled out_;
    // Embedded documents loaded for references; a deque keeps their
    // addresses while more are added.
    std::deque<json::Value> owned_;
    // Filled by index() alone. A schema value must have its entry here before node_for() or
    // compile() sees it.
    std::unordered_map<const json::Value*, Place> places_;
    std::unordered_map<const json::Value*, NodeIndex> nodes_;
    // Resource identifiers and "identifier#anchor" to their schema values.
    std::unordered_map<std::string, const json::Value*> by_uri_;
    // Nodes handed out but not yet compiled, oldest first. Until its turn comes, a node has only
    // its resource set.
    std::deque<std::pair<NodeIndex, const json::Value*>> pending_;
};

}  // namespace

std::expected<Validator, SchemaError> Validator::build(const json::Value& schema,
                                                       BuildOptions options) {
    // The compiler and its maps last only for this statement; what remains is the compiled form,
    // which is const from here on.
    auto compiled = ZORVIN_TRY(Compiler(options).run(schema));
    return Validator(std::make_shared<const Compiled>(std::move(compiled)));
}

}  // namespace zorvin::json_schema
