// Applying a compiled schema to an instance. Two modes share one walk: with a
// sink every violation is offered to it (it keeps the first few in document
// order of the instance), without one the walk stops at the first failure
// (is_valid, and the branches of anyOf/oneOf/not, whose own violations are
// not the instance's).
#include <algorithm>
#include <string>
#include <vector>

#include "compiled.hpp"
#include "formats.hpp"
#include "values.hpp"

namespace zorvin::json_schema {
namespace {

// References followed on one path of the walk; deeper chains are cut off.
// The meta-schema follows about two per level of schema nesting, and the
// JSON reader bounds nesting to well below this.
constexpr std::size_t kMaxReferenceDepth = 512;

// Instance strings quoted in messages are cut to this many bytes.
constexpr std::size_t kQuoteBytes = 60;

// One step from the root to the value under test: the member's place in its
// object (key set) or the element's index.
struct Step {
    // Index within the parent object or array. It orders violations, and for an array element it
    // also becomes the pointer token.
    std::size_t position;
    // Borrowed from the instance under test, so the instance must outlive the walk; null marks an
    // array element.
    const std::string* key;
};

// Keeps at most `limit_` violations, sorted by the positions on their paths. The walk goes keyword
// by keyword, so violations can arrive out of document order: one on an object itself may come
// after one inside its members. A full sink therefore cannot end the walk, since a later offer may
// still belong further forward.
class Sink {
  public:
    explicit Sink(std::size_t limit) : limit_(limit) {}

    void offer(const std::vector<Step>& path, std::string message) {
        // Vectors compare element by element and a prefix sorts first, so a violation on an object
        // precedes those on its members: [1] comes before [1, 0], and that before [2].
        std::vector<std::size_t> order;
        order.reserve(path.size());
        for (const Step& step : path)
            order.push_back(step.position);
        // After everything not later in document order: ties keep arrival.
        const auto at = std::upper_bound(
            kept_.begin(), kept_.end(), order,
            [](const std::vector<std::size_t>& o, const Entry& e) { return o < e.order; });
        // When full, a violation that would sort last is dropped before its pointer text is built.
        // With limit 2 and [0] and [2] kept, [3] ends here, while [1] goes in between and pushes
        // [2] out below.
        if (kept_.size() == limit_ && at == kept_.end())
            return;
        // The text is made now because the path changes as soon as the walk moves on. The root has
        // an empty path and so an empty pointer; the third element of member `a` gives `/a/2`.
        std::string pointer;
        for (const Step& step : path)
            pointer +=
                "/" + (step.key ? escape_pointer_token(*step.key) : std::to_string(step.position));
        kept_.insert(at,
                     Entry{std::move(order), Violation{std::move(pointer), std::move(message)}});
        if (kept_.size() > limit_)
            kept_.pop_back();
    }

    // Moves the violations out and leaves emptied entries behind, so call it once, after the walk.
    std::vector<Violation> take() {
        std::vector<Violation> out;
        for (auto& entry : kept_)
            out.push_back(std::move(entry.violation));
        return out;
    }

  private:
    struct Entry {
        std::vector<std::size_t> order;
        Violation violation;
    };
    std::size_t limit_;
    std::vector<Entry> kept_;
};

std::string quote(std::string_view text) {
    // The limit counts bytes before escaping. Going through the JSON writer adds the quotation
    // marks and escapes, so the dots of a shortened text stand outside the closing quote.
    if (text.size() > kQuoteBytes) {
        std::size_t cut = kQuoteBytes;
        // Steps back over UTF-8 continuation bytes so that no character is split. If a three-byte
        // character fills bytes 59 to 61, the cut moves from 60 to 59 and the whole character is
        // left out.
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
            --cut;
        return json::to_string(json::Value(text.substr(0, cut))) + "...";
    }
    return json::to_string(json::Value(text));
}

// Arrays and objects are named by kind alone, which keeps a message short however large the value
// is.
std::string show(const json::Value& value) {
    if (const std::string* s = value.if_string())
        return quote(*s);
    if (value.if_array())
        return "array";
    if (value.if_object())
        return "object";
    return json::to_string(value);
}

// Names come out in the order of `kTypeNames`, not that of the schema: the bits for string, object
// and array give "object, array or string".
std::string type_names(std::uint8_t allowed) {
    std::vector<std::string_view> names;
    for (const auto& [bit, name] : kTypeNames)
        if (allowed & bit)
            names.push_back(name);
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0)
            out += i + 1 == names.size() ? " or " : ", ";
        out += names[i];
    }
    return out;
}

bool has_type(std::uint8_t allowed, const json::Value& value) {
    switch (value.kind()) {
        case json::Value::Kind::Null:
            return allowed & kNull;
        case json::Value::Kind::Bool:
            return allowed & kBoolean;
        case json::Value::Kind::Object:
            return allowed & kObject;
        case json::Value::Kind::Array:
            return allowed & kArray;
        case json::Value::Kind::String:
            return allowed & kString;
        case json::Value::Kind::Number:
            // The integer bit matters just when the number bit is clear, as "number" already
            // admits integers. The value itself is judged, by `is_integral`.
            return (allowed & kNumber) || ((allowed & kInteger) && is_integral(*value.if_number()));
    }
    return false;
}

// Whether the member name matches one of the patterns; nullopt when it is too
// long to test.
std::optional<bool> any_match(const std::vector<Pattern>& patterns, const std::string& name) {
    for (const Pattern& pattern : patterns) {
        const auto found = search(pattern, name);
        // Both a match and an untestable name settle the question, so later patterns are not
        // tried. Callers must keep the three outcomes apart: true, false and nullopt.
        if (!found || *found)
            return found;
    }
    return false;
}

// Walks schema and instance together: `apply` runs a node's checks, the `test` overloads judge one
// keyword each, and they return to `apply` through `below` for children, through `follow` for
// references, or directly for subschemas on the same value. The scope, path and active stacks are
// pushed and popped in pairs around these calls, so each call leaves them as it found them.
class Evaluator {
  public:
    explicit Evaluator(const Compiled& compiled) : c_(compiled) {}

    bool run(const json::Value& instance, Sink* sink) {
        // `apply` reads `scope_.back()`, so the root's resource has to be there first. It is not
        // popped again, which is why each validation uses a fresh evaluator.
        scope_.push_back(c_.nodes[c_.root].resource);
        return apply(c_.root, instance, sink);
    }

  private:
    // Whether `value` passes node `index`; violations go to `sink` when set.
    bool apply(NodeIndex index, const json::Value& value, Sink* sink) {
        const Node& node = c_.nodes[index];
        // Boolean schemas have no checks to run, so they return before the scope is touched.
        if (node.constant) {
            if (!*node.constant)
                fail(sink, "no value is allowed here");
            return *node.constant;
        }
        // The dynamic scope grows just when the walk crosses into another resource. Nodes of the
        // same resource share one entry, and the entry is popped only if this call pushed it.
        const bool enters = node.resource != scope_.back();
        if (enters)
            scope_.push_back(node.resource);
        const bool valid = every(node.checks.size(), sink, [&](std::size_t i) {
            // Picks the `test` overload by the type of the check, so a new alternative in `Check`
            // does not compile until it has an overload here.
            return std::visit([&](const auto& k) { return test(k, value, sink); }, node.checks[i]);
        });
        if (enters)
            scope_.pop_back();
        return valid;
    }

    void fail(Sink* sink, std::string message) {
        if (sink != nullptr)
            sink->offer(path_, std::move(message));
    }

    // A violation located at a member rather than at its object.
    void at_member(std::size_t position, const json::Member& member, Sink* sink,
                   std::string message) {
        // The step is there just while the violation is offered; the caller goes on with the path
        // of the object.
        path_.push_back(Step{position, &member.key});
        fail(sink, std::move(message));
        path_.pop_back();
    }

    // Runs `each` over 0..n-1 and tells whether all passed: every one when
    // violations are collected, up to the first failure otherwise.
    template <class Each>
    static bool every(std::size_t n, Sink* sink, Each&& each) {
        // With nothing to run the result is true, so an empty object or array passes every check
        // that iterates over its contents.
        bool valid = true;
        for (std::size_t i = 0; i < n; ++i) {
            if (!each(i)) {
                valid = false;
                if (sink == nullptr)
                    break;
            }
        }
        return valid;
    }

    // Applies a subschema to a member or element one step below.
    bool below(NodeIndex index, const json::Value& value, Step step, Sink* sink) {
        path_.push_back(step);
        const bool valid = apply(index, value, sink);
        path_.pop_back();
        return valid;
    }

    // Follows a reference unless the same node is already being applied to the same value. Meeting
    // that pair again means no progress was made: a root that is only a reference to itself would
    // recurse forever. A recursive schema for a tree is fine, because each level down brings
    // another value.
    bool follow(NodeIndex target, const json::Value& value, Sink* sink) {
        // Values are told apart by address, not content, so an equal value nested deeper does not
        // look like a cycle.
        const std::pair<NodeIndex, const json::Value*> here{target, &value};
        if (std::find(active_.begin(), active_.end(), here) != active_.end()) {
            fail(sink, "the schema refers to itself without end");
            return false;
        }
        // Bounds the recursion, and with it the linear search above, for chains whose pairs all
        // differ.
        if (active_.size() >= kMaxReferenceDepth) {
            fail(sink, "the schema's references nest too deeply");
            return false;
        }
        active_.push_back(here);
        const bool valid = apply(target, value, sink);
        active_.pop_back();
        return valid;
    }

    bool test(const check::Ref& k, const json::Value& v, Sink* sink) {
        return follow(k.target, v, sink);
    }

    bool test(const check::DynamicRef& k, const json::Value& v, Sink* sink) {
        NodeIndex target = k.target;
        if (k.anchor) {
            // The scope runs from outermost to innermost and the first hit wins. With resources A,
            // B and C entered in that order and the anchor in B and C, B's node is taken; if none
            // has it, the static target stays.
            for (const ResourceIndex resource : scope_) {
                if (const auto found = c_.resources[resource].dynamic_anchor(*k.anchor)) {
                    target = *found;
                    break;
                }
            }
        }
        return follow(target, v, sink);
    }

    bool test(const check::Type& k, const json::Value& v, Sink* sink) {
        if (has_type(k.allowed, v))
            return true;
        fail(sink, "expected " + type_names(k.allowed) + ", found " + std::string(type_name(v)));
        return false;
    }

    bool test(const check::Enum& k, const json::Value& v, Sink* sink) {
        for (const auto& allowed : k.values)
            if (equal_values(allowed, v))
                return true;
        std::string listed;
        // The list stops after eight values and marks the rest with dots, so a large enumeration
        // does not swamp the message.
        for (std::size_t i = 0; i < k.values.size() && i < 8; ++i)
            listed += (i > 0 ? ", " : "") + show(k.values[i]);
        if (k.values.size() > 8)
            listed += ", ...";
        fail(sink, show(v) + " is not one of " + listed);
        return false;
    }

    bool test(const check::Const& k, const json::Value& v, Sink* sink) {
        if (equal_values(k.value, v))
            return true;
        fail(sink, show(v) + " is not the constant " + show(k.value));
        return false;
    }

    bool test(const check::NumberBound& k, const json::Value& v, Sink* sink) {
        const json::Number* n = v.if_number();
        // Numeric bounds say nothing about other types, so a string passes; rejecting it is the
        // job of `type`. The other type-specific checks below follow the same rule.
        if (n == nullptr)
            return true;
        // The sign tells how the value stands to the limit. For value 5 and limit 5 it compares
        // equal to 0, so `Minimum` and `Maximum` pass while both exclusive forms fail.
        const auto order = compare_numbers(*n, k.limit);
        const std::string limit = json::to_string(json::Value(k.limit));
        switch (k.bound) {
            case check::Bound::Minimum:
                if (order >= 0)
                    return true;
                fail(sink, show(v) + " is less than the minimum of " + limit);
                return false;
            case check::Bound::Maximum:
                if (order <= 0)
                    return true;
                fail(sink, show(v) + " is greater than the maximum of " + limit);
                return false;
            case check::Bound::ExclusiveMinimum:
                if (order > 0)
                    return true;
                fail(sink, show(v) + " is not greater than " + limit);
                return false;
            case check::Bound::ExclusiveMaximum:
                if (order < 0)
                    return true;
                fail(sink, show(v) + " is not less than " + limit);
                return false;
        }
        return true;
    }

    bool test(const check::CountBound& k, const json::Value& v, Sink* sink) {
        std::uint64_t size = 0;
        std::string_view what;
        switch (k.count) {
            case check::Count::MinLength:
            case check::Count::MaxLength:
                if (!v.if_string())
                    return true;
                // String length is counted by `code_points`, not by `size()`, which would give
                // bytes: "é" takes two bytes in UTF-8 but is one character.
                size = code_points(*v.if_string());
                what = "characters";
                break;
            case check::Count::MinItems:
            case check::Count::MaxItems:
                if (!v.if_array())
                    return true;
                size = v.if_array()->size();
                what = "items";
                break;
            case check::Count::MinProperties:
            case check::Count::MaxProperties:
                if (!v.if_object())
                    return true;
                size = v.if_object()->size();
                what = "members";
                break;
        }
        const bool at_most = k.count == check::Count::MaxLength ||
                             k.count == check::Count::MaxItems ||
                             k.count == check::Count::MaxProperties;
        // The limit itself is allowed on both sides: three items satisfy a maximum of 3 and a
        // minimum of 3.
        if (at_most ? size <= k.limit : size >= k.limit)
            return true;
        fail(sink, std::to_string(size) + " " + std::string(what) + " where " +
                       (at_most ? "at most " : "at least ") + std::to_string(k.limit) +
                       " are allowed");
        return false;
    }

    bool test(const check::PatternCheck& k, const json::Value& v, Sink* sink) {
        const std::string* s = v.if_string();
        if (s == nullptr)
            return true;
        const auto found = search(k.pattern, *s);
        // A subject that could not be tested fails the check like a mismatch does, but gets its
        // own message below.
        if (found && *found)
            return true;
        fail(sink, found
                       ? show(v) + " does not match the pattern " + quote(k.pattern.source)
                       : "string too long to test against the pattern " + quote(k.pattern.source));
        return false;
    }

    bool test(const check::FormatCheck& k, const json::Value& v, Sink* sink) {
        const std::string* s = v.if_string();
        if (s == nullptr || conforms(k.format, *s))
            return true;
        fail(sink, show(v) + " is not a valid " + std::string(format_name(k.format)));
        return false;
    }

    // Reports at most one violation, on the array itself, naming two equal items by index.
    bool test(const check::UniqueItems&, const json::Value& v, Sink* sink) {
        const json::Array* list = v.if_array();
        if (list == nullptr || list->size() < 2)
            return true;
        // Sorting canonical texts finds equal items without comparing pairs.
        std::vector<std::pair<std::string, std::size_t>> keys;
        keys.reserve(list->size());
        for (std::size_t i = 0; i < list->size(); ++i)
            keys.emplace_back(canonical_key((*list)[i]), i);
        // Pairs sort by key, then index, so equal items become neighbours with the lower index
        // first.
        std::sort(keys.begin(), keys.end());
        std::optional<std::pair<std::size_t, std::size_t>> first;
        for (std::size_t i = 1; i < keys.size(); ++i) {
            if (keys[i].first != keys[i - 1].first)
                continue;
            const std::pair<std::size_t, std::size_t> pair{keys[i - 1].second, keys[i].second};
            // Picks the duplicate that shows up earliest in the array, whatever its key. For ["b",
            // "a", "b", "a"] the sorted order yields items 1 and 3 first, then 0 and 2; since 2 is
            // less than 3, the message names 0 and 2.
            if (!first || pair.second < first->second)
                first = pair;
        }
        if (!first)
            return true;
        fail(sink, "items " + std::to_string(first->first) + " and " +
                       std::to_string(first->second) + " are equal");
        return false;
    }

    bool test(const check::Required& k, const json::Value& v, Sink* sink) {
        if (!v.if_object())
            return true;
        return every(k.names.size(), sink, [&](std::size_t i) {
            if (v.find(k.names[i]) != nullptr)
                return true;
            // A missing member has no position of its own, so the violation sits on the object,
            // one for each missing name.
            fail(sink, "missing required member " + quote(k.names[i]));
            return false;
        });
    }

    bool test(const check::Properties& k, const json::Value& v, Sink* sink) {
        const json::Object* object = v.if_object();
        if (object == nullptr)
            return true;
        // Goes through the instance's members rather than the schema's names, because the step
        // needs the member's index in the object. Names that are declared but absent are left to
        // `Required`.
        return every(object->size(), sink, [&](std::size_t i) {
            const json::Member& member = (*object)[i];
            // The binary search relies on `by_name` being sorted by name with the same `<`;
            // unsorted entries would be missed and their schemas skipped.
            const auto it = std::lower_bound(
                k.by_name.begin(), k.by_name.end(), member.key,
                [](const auto& entry, const std::string& key) { return entry.first < key; });
            if (it == k.by_name.end() || it->first != member.key)
                return true;
            return below(it->second, member.value, Step{i, &member.key}, sink);
        });
    }

    bool test(const check::PatternProperties& k, const json::Value& v, Sink* sink) {
        const json::Object* object = v.if_object();
        if (object == nullptr)
            return true;
        return every(object->size(), sink, [&](std::size_t i) {
            const json::Member& member = (*object)[i];
            // One name can match several patterns, and the schema of each matching one applies to
            // the value.
            return every(k.by_pattern.size(), sink, [&](std::size_t p) {
                const auto& [pattern, schema] = k.by_pattern[p];
                const auto found = search(pattern, member.key);
                if (found && !*found)
                    return true;
                if (found)
                    return below(schema, member.value, Step{i, &member.key}, sink);
                // A name that cannot be tested counts as a failure, since it is unknown whether
                // the schema applies.
                at_member(
                    i, member, sink,
                    "member name too long to test against the pattern " + quote(pattern.source));
                return false;
            });
        });
    }

    bool test(const check::AdditionalProperties& k, const json::Value& v, Sink* sink) {
        const json::Object* object = v.if_object();
        if (object == nullptr)
            return true;
        // True just when the schema is the constant false; an empty optional does not equal false.
        // Such members get a message naming them instead of the general one from `apply`.
        const bool refused = c_.nodes[k.schema].constant == false;
        return every(object->size(), sink, [&](std::size_t i) {
            const json::Member& member = (*object)[i];
            // Needs `declared` sorted, as `Properties` does. A declared name is skipped before any
            // pattern runs.
            if (std::binary_search(k.declared.begin(), k.declared.end(), member.key))
                return true;
            const auto matched = any_match(k.patterns, member.key);
            if (matched && *matched)
                return true;
            if (matched && !refused)
                return below(k.schema, member.value, Step{i, &member.key}, sink);
            // Reached by a member the schema refuses outright or by one whose name could not be
            // tested; `matched` tells which.
            at_member(i, member, sink,
                      matched ? "member " + quote(member.key) + " is not allowed"
                              : std::string("member name too long to test against its patterns"));
            return false;
        });
    }

    bool test(const check::PropertyNames& k, const json::Value& v, Sink* sink) {
        const json::Object* object = v.if_object();
        if (object == nullptr)
            return true;
        return every(object->size(), sink, [&](std::size_t i) {
            const json::Member& member = (*object)[i];
            // The name is tested as a string value without a sink, because violations inside it
            // would have no place in the instance. The member gets one violation instead. The
            // temporary lives until `apply` returns, so its address stays valid for `follow`.
            if (apply(k.schema, json::Value(member.key), nullptr))
                return true;
            at_member(i, member, sink, "member name " + quote(member.key) + " is not allowed");
            return false;
        });
    }

    bool test(const check::Items& k, const json::Value& v, Sink* sink) {
        const json::Array* list = v.if_array();
        if (list == nullptr)
            return true;
        return every(list->size(), sink, [&](std::size_t i) {
            // The null key makes the pointer use the element's index.
            return below(k.schema, (*list)[i], Step{i, nullptr}, sink);
        });
    }

    bool test(const check::Combinator& k, const json::Value& v, Sink* sink) {
        switch (k.combine) {
            case check::Combine::AllOf:
                // Each branch must hold, so its violations are the instance's own and the sink is
                // passed on. `AnyOf` and `OneOf` try their branches without one.
                return every(k.schemas.size(), sink,
                             [&](std::size_t i) { return apply(k.schemas[i], v, sink); });
            case check::Combine::AnyOf:
                for (const NodeIndex schema : k.schemas)
                    if (apply(schema, v, nullptr))
                        return true;
                fail(sink, show(v) + " matches none of the schemas of anyOf");
                return false;
            case check::Combine::OneOf: {
                std::vector<std::size_t> matched;
                // Two matches already decide the failure and are all the message names, so the
                // loop stops there: if branches 0, 2 and 3 match, 3 is never tried.
                for (std::size_t i = 0; i < k.schemas.size() && matched.size() < 2; ++i)
                    if (apply(k.schemas[i], v, nullptr))
                        matched.push_back(i);
                if (matched.size() == 1)
                    return true;
                fail(sink, matched.empty()
                               ? show(v) + " matches none of the schemas of oneOf"
                               : show(v) + " matches both schema " + std::to_string(matched[0]) +
                                     " and schema " + std::to_string(matched[1]) + " of oneOf");
                return false;
            }
        }
        return true;
    }

    bool test(const check::Not& k, const json::Value& v, Sink* sink) {
        if (!apply(k.schema, v, nullptr))
            return true;
        fail(sink, show(v) + " matches the schema of not");
        return false;
    }

    const Compiled& c_;
    // Resources entered on the current path, outermost first; never empty once `run` has started.
    std::vector<ResourceIndex> scope_;
    // Steps from the root to the value under test; empty at the root.
    std::vector<Step> path_;
    // References being followed, each with the value it is applied to.
    std::vector<std::pair<NodeIndex, const json::Value*>> active_;
};

}  // namespace

std::vector<Violation> Validator::violations(const json::Value& instance, std::size_t limit) const {
    // Nothing could be kept, so the walk is skipped; an empty result here says nothing about
    // validity.
    if (limit == 0)
        return {};
    Sink sink(limit);
    Evaluator(*compiled_).run(instance, &sink);
    return sink.take();
}

bool Validator::is_valid(const json::Value& instance) const {
    return Evaluator(*compiled_).run(instance, nullptr);
}

}  // namespace zorvin::json_schema
