// A call from the page as the bridge reads it: the call text parsed, a key
// repeated inside an argument looked for in that text, the arguments of a
// request-record command decoded. Every call is answered exactly once, with
// an envelope that is JSON holding "ok" or "error".
#include <filesystem>
#include <optional>
#include <string>

#include "args.hpp"
#include "dispatcher.hpp"
#include "driver.hpp"
#include "page_bridge.hpp"
#include "zorvin/base/json.hpp"
#include "zorvin/base/record.hpp"

namespace zorvin::fuzz {
namespace {

struct ProbeRequest {
    std::filesystem::path db_path;
    std::optional<std::string> mode;
};

}  // namespace
}  // namespace zorvin::fuzz

template <>
struct zorvin::record::Describe<zorvin::fuzz::ProbeRequest> {
    using R = zorvin::fuzz::ProbeRequest;
    static constexpr std::string_view name = "ProbeRequest";
    static constexpr auto fields =
        std::make_tuple(field("db_path", &R::db_path), field("mode", &R::mode));
    static constexpr auto array_optionals = ArrayOptionals::MayBeLeftOff;
};

namespace zorvin::fuzz {
namespace {

// Answered on the calling thread, so each input's answer is in hand at once.
const desktop::Dispatcher& dispatcher() {
    static const desktop::Dispatcher instance(
        {{"probe", desktop::Runs::in_dispatcher,
          [](const json::Value& args) -> desktop::Reply {
              auto request = desktop::required_arg<ProbeRequest>(args, "probe", "request");
              if (!request)
                  return std::unexpected(request.error());
              return std::string("null");
          }}},
        desktop::command_pool());
    return instance;
}

const desktop::PageBridge& bridge() {
    static const desktop::PageBridge instance(
        dispatcher(), "/nonexistent-fuzz-data",
        [](const desktop::DialogRequest&, auto answer) { answer(std::nullopt); });
    return instance;
}

std::string call_text(const std::string& args) {
    return R"({"cmd":"probe","args":)" + args + "}";
}

}  // namespace

std::vector<std::string> seeds() {
    std::string long_list = R"({"request":{"db_path":"/db","mode":[)";
    for (int i = 0; i < 100'000; ++i)
        long_list += std::string(i == 0 ? "" : ",") + R"({"k":1,"v":"0123"})";
    long_list += R"(],"mode":"again"}})";
    return {
        call_text(R"({"request":{"db_path":"/db","mode":"m"}})"),
        call_text(R"({"request":{"db_path":"/db","db_path":"/other"}})"),
        call_text(R"({"request":["/db",{"a":[1,{"b":2,"b":3}]}],"other":{"x":1,"x":2}})"),
        R"({"cmd":"plugin:fs|exists","args":{"path":"/a","path":"/b"}})",
        R"({"cmd":"probe","cmd":"probe","args":{"request":["/db"]}})",
        call_text(R"({"request":{"db_path":"/db","mode":"m"},"request":{"db_path":"/x"}})"),
        R"({"cmd":"probe","args":{"request":["/db","m"]},"args":{}})",
        call_text(long_list),  // a call of over 1 MiB
    };
}

void feed(std::string_view input) {
    int answers = 0;
    std::string envelope;
    bridge().call(input, [&](std::string text) {
        ++answers;
        envelope = std::move(text);
    });
    require(answers == 1, "a call was not answered exactly once");
    auto parsed = json::parse(envelope);
    require(parsed && parsed->if_object() &&
                (parsed->find("ok") != nullptr || parsed->find("error") != nullptr),
            "an answer is not an ok or error envelope");
    // A key given twice anywhere in a call never lets it run.
    const auto strict = json::parse(input, {.duplicate_keys = json::DuplicateKeys::Reject});
    if (!strict && strict.error().code() == json::Error::Code::DuplicateField)
        require(parsed->find("error") != nullptr, "a call repeating a key was answered ok");
}

}  // namespace zorvin::fuzz
