// JSON text: the parser with both duplicate-key rules and a shallow depth limit.
#include "driver.hpp"
#include "zorvin/json.hpp"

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
    (void)json::parse(input);
    (void)json::parse(input, {.duplicate_keys = json::DuplicateKeys::Reject, .max_depth = 4});
}

}  // namespace zorvin::fuzz
