// JSON text: the parser with both duplicate-key rules, the read that notes a
// repeat, and a shallow depth limit. Refusing repeated keys only ever adds
// that refusal: short of it, a text read either way gives the same tree or
// the same error.
#include "driver.hpp"
#include "zorvin/base/json.hpp"

namespace zorvin::fuzz {

std::vector<std::string> seeds() {
    return {
        R"({"a":[1,-2.5e3,true,false,null],"b":{"c":"d\u00e9\n\ud83d\ude00"}})",
        R"([[[[[]]]],{},"",0,-0,1e308,123456789012345678901234567890])",
        R"({"key":"value","key":"again","x":{"y":[{"z":null}]}})",
        "\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"",
    };
}

void feed(std::string_view input) {
    const auto last_wins = json::parse(input);
    const auto rejecting = json::parse(input, {.duplicate_keys = json::DuplicateKeys::Reject});
    if (rejecting)
        require(last_wins && *last_wins == *rejecting, "a text without repeats reads the same");
    else if (rejecting.error().code() != json::Error::Code::DuplicateField)
        require(!last_wins && last_wins.error().message() == rejecting.error().message(),
                "a text that fails before any repeat fails alike whatever the rule for repeats");
    // Noting repeats reads what last-wins reads, and notes one exactly when
    // refusing them refuses the text for one, never deeper than that one.
    const auto noting = json::parse_noting_repeat(input);
    require(noting.has_value() == last_wins.has_value(), "noting repeats reads as last-wins does");
    if (noting) {
        require(noting->value == *last_wins, "noting repeats gives the last-wins tree");
        require(noting->repeat.has_value() == !rejecting, "a repeat is noted where one is refused");
        if (noting->repeat) {
            require(noting->repeat->code() == json::Error::Code::DuplicateField &&
                        noting->repeat->enclosing_keys().size() <=
                            rejecting.error().enclosing_keys().size(),
                    "the noted repeat is the nearest the top");
        }
    } else {
        require(noting.error().message() == last_wins.error().message(),
                "noting repeats fails as last-wins does");
    }
    (void)json::parse(input, {.duplicate_keys = json::DuplicateKeys::Reject, .max_depth = 4});
}

}  // namespace zorvin::fuzz
