// The command boundary: exact-name lookup, the argument texts and the two
// forms of a request record, on a table of test commands.
#include "dispatcher.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>

#include "args.hpp"
#include "commands/scan_registry.hpp"
#include "page_bridge.hpp"
#include "support/json_values.hpp"

namespace zorvin::desktop {
namespace {

using zorvin::testing::quoted;

namespace fs = std::filesystem;

// A request record of the shape the commands use: two required fields and an
// optional one that may be left off at the end of the array form.
struct ProbeRequest {
    // The first two fields have no empty state, so leaving one out is an error. In array form they
    // are elements 0 and 1, as in ["/db","m"].
    fs::path db_path;
    std::string mode;
    // An empty optional stands for both a null and a field that was not given; probe_record prints
    // "none" for either.
    std::optional<fs::path> output_path;
};

}  // namespace
}  // namespace zorvin::desktop

// An explicit specialization has to be declared in a namespace that encloses the template's own.
// zorvin::desktop does not enclose zorvin::record, so both namespaces are closed here and opened
// again below.
template <>
struct zorvin::record::Describe<zorvin::desktop::ProbeRequest> {
    using R = zorvin::desktop::ProbeRequest;
    // This text reaches the page in error answers such as "expected struct ProbeRequest with 3
    // elements", so the record rows depend on it.
    static constexpr std::string_view name = "ProbeRequest";
    // The order matters twice: it gives each field its position in the array form, and it decides
    // which missing field is named first. An empty object is answered with `db_path`, not `mode`.
    static constexpr auto fields =
        std::make_tuple(field("db_path", &R::db_path), field("mode", &R::mode),
                        field("output_path", &R::output_path));
    // Lets the array form stop before output_path: ["/db","m"] is accepted with two elements,
    // while ["/db"] still fails with "invalid length 1".
    static constexpr auto array_optionals = ArrayOptionals::MayBeLeftOff;
};

namespace zorvin::desktop {
namespace {

// Each command echoes what it decoded as a JSON string, so a row can compare the decoded values
// through the answer text. Commands marked Runs::task go to the worker pool; the in_dispatcher one
// answers inside dispatch itself.
std::vector<Command> probe_table() {
    return {
        {"probe_record", Runs::task,
         [](const json::Value& args) -> Reply {
             // The command and argument names passed here are the ones that appear in the error
             // text. A decoding error ends the lambda and becomes its Reply, so the lines below
             // see a complete request.
             auto request = ZORVIN_TRY(required_arg<ProbeRequest>(args, "probe_record", "request"));
             std::string out = request.output_path ? request.output_path->string() : "none";
             return quoted(request.db_path.string() + "|" + request.mode + "|" + out);
         }},
        {"probe_text", Runs::task,
         [](const json::Value& args) -> Reply {
             const std::string text =
                 ZORVIN_TRY(required_arg<std::string>(args, "probe_text", "scanId"));
             return quoted(text);
         }},
        {"probe_optional", Runs::task,
         [](const json::Value& args) -> Reply {
             // Absent and null both give an empty optional and print "default". A value of the
             // wrong type is still an error and does not fall back to the default.
             auto roots =
                 ZORVIN_TRY(optional_arg<std::vector<fs::path>>(args, "probe_optional", "roots"));
             auto bytes =
                 ZORVIN_TRY(optional_arg<std::uint64_t>(args, "probe_optional", "neededBytes"));
             // Both results share one text, for example "2/42" for two roots and 42 bytes. A row
             // can thus tell an absent argument from an empty list, which would print "0".
             return quoted((roots ? std::to_string(roots->size()) : "default") + "/" +
                           (bytes ? std::to_string(*bytes) : "default"));
         }},
        {"probe_sync", Runs::in_dispatcher,
         [](const json::Value& args) -> Reply {
             auto path = ZORVIN_TRY(required_arg<fs::path>(args, "probe_sync", "reportJsonPath"));
             return quoted(path.string());
         }},
        {"probe_fails", Runs::task,
         [](const json::Value&) -> Reply { return std::unexpected("it broke"); }},
    };
}

// The leading "!" of `expected` picks the error form of the answer, so an ok text that itself
// begins with "!" cannot be written as a row.
struct ArgCase {
    std::string command;  // for record cases: the row's name
    std::string args;
    std::string expected;  // ok text, or "!" + error text
};

// Calls through the page bridge, as the page does, and waits for the one answer.
class BridgedDispatcherTest : public ::testing::Test {
  protected:
    // The one answer `through` gives to a call.
    static std::string answer_of(const PageBridge& through, const std::string& call_json) {
        // The answer may come from a pool thread, so it is handed over through a promise. The
        // reference captures stay valid because this function does not return before the answer is
        // there.
        std::promise<std::string> answer;
        int answers = 0;
        through.call(call_json, [&](std::string text) {
            // Counted before set_value, so the increment is visible to the waiting thread once
            // get() returns.
            ++answers;
            answer.set_value(std::move(text));
        });
        // Blocks without a time limit: a call that is never answered shows up as a hanging test,
        // not as a failed expectation.
        std::string text = answer.get_future().get();
        EXPECT_EQ(answers, 1);
        return text;
    }
    // Takes the whole call text, so a test can also send calls that are malformed or lack a
    // command name.
    std::string call(const std::string& call_json) { return answer_of(bridge, call_json); }
    std::string call(const std::string& name, const std::string& args) {
        // The name is quoted, but `args` is pasted in as it is and must already be JSON text. That
        // is what lets rows repeat a key, which a built JSON object might not be able to hold.
        return call("{\"cmd\":" + quoted(name) + ",\"args\":" + args + "}");
    }
    static std::string ok(const std::string& text) { return "{\"ok\":" + quoted(text) + "}"; }
    // Each row called as `command` with `args_of(row)`, answered as the row expects.
    void expect_answers(const std::vector<ArgCase>& cases, const std::string& command,
                        std::string (*args_of)(const ArgCase&)) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.command + " " + c.args);
            // For example "!it broke" becomes {"error":"it broke"}, and "2/42" becomes
            // {"ok":"2/42"}.
            std::string expected =
                c.expected.starts_with("!") ? error(c.expected.substr(1)) : ok(c.expected);
            // An empty `command` means that each row names its own. The record rows pass
            // "probe_record" instead, which leaves their command field free to serve as a label in
            // the trace.
            EXPECT_EQ(call(command.empty() ? c.command : command, args_of(c)), expected);
        }
    }
    static std::string error(const std::string& text) { return "{\"error\":" + quoted(text) + "}"; }

    // Must stay above `bridge`: members are built in the order of their declaration, and the
    // bridge's constructor is given this one.
    Dispatcher dispatcher{probe_table(), command_pool()};
    PageBridge bridge{dispatcher, "/nonexistent-data", [](const DialogRequest&, auto answer) {
                          answer(std::optional<std::string>());
                      }};
};

// Covers a change of case, a space on either side and a bare prefix. "start_scan" is a name of the
// build's own table, so its refusal shows that lookup goes by the table this dispatcher was given.
// The last call proves that the exact name does work.
TEST_F(BridgedDispatcherTest, OnlyTheExactNameIsFound) {
    for (const std::string name :
         {"Probe_text", "probe_text ", " probe_text", "probe", "start_scan"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(call(name, "{}"), error("Command " + name + " not found"));
    }
    EXPECT_EQ(call("probe_text", R"({"scanId":"s1"})"), ok("s1"));
}

TEST_F(BridgedDispatcherTest, TheBuildsTableMatchesWholeNamesOnly) {
    Dispatcher real(command_table(std::make_shared<commands::Registry>()), command_pool());
    // Here dispatch is asked directly: for an unknown name it returns false and must not call the
    // reply function, which would fail the test. Turning that false into the "not found" text
    // happens outside dispatch.
    for (const char* name : {"Get_scan_status", "get_scan_status ", "get_scan"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(real.dispatch(name, json::Value(json::Object{}), [](Reply) { FAIL(); }));
    }
}

TEST_F(BridgedDispatcherTest, ArgumentsAreDecodedWithTheSpecifiedTexts) {
    // The rows pin the exact wording. An unknown argument is ignored; null is a type error for a
    // required argument but means absent for an optional one. For a u64, -1 is an invalid value,
    // since it is an integer out of range, while 1.5 is an invalid type.
    const std::vector<ArgCase> cases = {
        {"probe_text", "{}",
         "!invalid args `scanId` for command `probe_text`: command probe_text missing required key "
         "scanId"},
        {"probe_text", R"({"scanId":5})",
         "!invalid args `scanId` for command `probe_text`: invalid type: integer `5`, expected a "
         "string"},
        {"probe_text", R"({"scanId":null})",
         "!invalid args `scanId` for command `probe_text`: invalid type: null, expected a string"},
        {"probe_text", R"({"scanId":"s","extra":[1]})", "s"},
        {"probe_sync", R"({"reportJsonPath":"/r.json"})", "/r.json"},
        {"probe_sync", R"({"reportJsonPath":true})",
         "!invalid args `reportJsonPath` for command `probe_sync`: invalid type: boolean `true`, "
         "expected path string"},
        {"probe_optional", "{}", "default/default"},
        {"probe_optional", R"({"roots":null,"neededBytes":null})", "default/default"},
        {"probe_optional", R"({"roots":["/a","/b"],"neededBytes":42})", "2/42"},
        {"probe_optional", R"({"roots":"/a"})",
         "!invalid args `roots` for command `probe_optional`: invalid type: string \"/a\", "
         "expected a sequence"},
        {"probe_optional", R"({"neededBytes":-1})",
         "!invalid args `neededBytes` for command `probe_optional`: invalid value: integer `-1`, "
         "expected u64"},
        {"probe_optional", R"({"neededBytes":1.5})",
         "!invalid args `neededBytes` for command `probe_optional`: invalid type: floating point "
         "`1.5`, expected u64"},
        {"probe_fails", "{}", "!it broke"},
    };
    // The empty command makes each row use its own. The lambda must capture nothing, because
    // expect_answers takes a plain function pointer.
    expect_answers(cases, "", [](const ArgCase& c) { return c.args; });
}

TEST_F(BridgedDispatcherTest, RequestRecordsInObjectAndArrayForm) {
    const std::string prefix = "!invalid args `request` for command `probe_record`: ";
    // Where several things are wrong, the rows fix which one is reported. With
    // {"mode":5,"db_path":7} both types are wrong, and `db_path` is named because it sorts first,
    // although `mode` was written first. In the last row the third element is no path either, but
    // the repeated key inside it wins over the type error.
    const std::vector<ArgCase> cases = {
        {"object with an unknown key", R"({"db_path":"/db","mode":"m","other":1})", "/db|m|none"},
        {"object with all fields", R"({"db_path":"/db","mode":"m","output_path":"/o.json"})",
         "/db|m|/o.json"},
        {"object with null optional", R"({"db_path":"/db","mode":"m","output_path":null})",
         "/db|m|none"},
        {"object missing the first required field", R"({"mode":"m"})",
         prefix + "missing field `db_path`"},
        {"object missing both: first in declaration order", R"({})",
         prefix + "missing field `db_path`"},
        {"type errors: first key in byte order", R"({"mode":5,"db_path":7})",
         prefix + "invalid type: integer `7`, expected path string"},
        {"array of the required values", R"(["/db","m"])", "/db|m|none"},
        {"array with null optional", R"(["/db","m",null])", "/db|m|none"},
        {"array of one", R"(["/db"])",
         prefix + "invalid length 1, expected struct ProbeRequest with 3 elements"},
        {"empty array", R"([])",
         prefix + "invalid length 0, expected struct ProbeRequest with 3 elements"},
        {"array of four", R"(["/db","m",null,1])",
         prefix + "invalid length 4, expected fewer elements in array"},
        {"array element of the wrong type", R"(["/db",3])",
         prefix + "invalid type: integer `3`, expected a string"},
        {"neither object nor array", R"("x")",
         prefix + "invalid type: string \"x\", expected struct ProbeRequest"},
        {"a key given twice", R"({"db_path":"/a","mode":"m","db_path":"/b"})",
         prefix + "duplicate field `db_path`"},
        {"a key given twice with the same value", R"({"mode":"m","mode":"m","db_path":"/a"})",
         prefix + "duplicate field `mode`"},
        {"a key given twice inside an element", R"(["/db","m",{"a":1,"a":1}])",
         prefix + "duplicate field `a`"},
    };
    // Wraps the row's text as the one argument, so [] is sent as {"request":[]}.
    expect_answers(cases, "probe_record",
                   [](const ArgCase& c) { return "{\"request\":" + c.args + "}"; });
}

TEST_F(BridgedDispatcherTest, AKeyGivenTwiceInAnyRequestIsRefusedBeforeTheCommandRuns) {
    // The build's own command table is used, so the rows check the real commands' decoding rather
    // than that of the probes.
    Dispatcher real(command_table(std::make_shared<commands::Registry>()), command_pool());
    PageBridge real_bridge{real, "/nonexistent-data",
                           [](const DialogRequest&, auto answer) { answer(std::nullopt); }};
    // `argument` is the name under which the command takes its record: "query" for get_journal,
    // "request" for the others. `key` is the one that gets repeated.
    const struct {
        std::string command;
        std::string argument;
        std::string key;
    } rows[] = {
        {"start_scan", "request", "target_root"},
        {"record_decision", "request", "review_id"},
        {"create_plan", "request", "db_path"},
        {"create_structure_plan", "request", "destination_root"},
        {"create_photos_plan", "request", "max_actions"},
        {"create_suggest", "request", "target_root"},
        {"export_structure_style", "request", "structure_style"},
        {"execute_plan", "request", "journal_path"},
        {"rollback_journal", "request", "journal_path"},
        {"get_journal", "query", "journal_path"},
        {"run_transcript", "request", "file_path"},
        {"search_transcripts", "request", "query"},
        {"export_edit_bin", "request", "out_path"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.command);
        // For start_scan the arguments become
        // {"request":{"target_root":"/nowhere/1","target_root":"/nowhere/2"}}. Nothing else is
        // filled in, so the expected answer also shows that the repeat is reported ahead of
        // missing fields, and for max_actions ahead of a value that is text.
        const std::string call_json = "{\"cmd\":" + quoted(row.command) + ",\"args\":{\"" +
                                      row.argument + "\":{\"" + row.key + "\":\"/nowhere/1\",\"" +
                                      row.key + "\":\"/nowhere/2\"}}}";
        EXPECT_EQ(answer_of(real_bridge, call_json),
                  error("invalid args `" + row.argument + "` for command `" + row.command +
                        "`: duplicate field `" + row.key + "`"));
    }
    // A command not in the table is still not found, repeated key or not.
    EXPECT_EQ(call("nothing_here", R"({"request":{"a":1,"a":2}})"),
              error("Command nothing_here not found"));
}

TEST_F(BridgedDispatcherTest, AKeyGivenTwiceAtAnyLevelOfTheCallIsRefused) {
    Dispatcher real(command_table(std::make_shared<commands::Registry>()), command_pool());
    PageBridge real_bridge{real, "/nonexistent-data",
                           [](const DialogRequest&, auto answer) { answer(std::nullopt); }};
    // A repeat in the outer object is reported as a malformed call, with no command named. Repeats
    // further in are reported against the argument they belong to.
    const std::string malformed = "malformed call: duplicate field `";
    // A repeated argument name is reported ahead of a repeat nested in another argument: in the
    // get_findings row `k` is repeated earlier in the text, yet `dbPath` is named. When the repeat
    // lies deeper, the error names the outer argument and the inner key, as with `request` and
    // `b`.
    const struct {
        const char* name;
        std::string call;
        std::string answer_starts;  // the error text begins so
    } rows[] = {
        {"the command twice",
         R"({"cmd":"get_scan_status","cmd":"cancel_scan","args":{"scanId":"s"}})",
         malformed + "cmd`"},
        {"the command twice, the same", R"({"cmd":"cancel_scan","args":{},"cmd":"cancel_scan"})",
         malformed + "cmd`"},
        {"the arguments twice", R"({"cmd":"get_scan_status","args":{"scanId":"a"},"args":{}})",
         malformed + "args`"},
        {"an argument name twice",
         R"({"cmd":"get_scan_status","args":{"scanId":"a","scanId":"b"}})",
         "invalid args `scanId` for command `get_scan_status`: duplicate field `scanId`"},
        {"an argument name twice after a repeat inside another",
         R"({"cmd":"get_findings","args":{"x":{"k":1,"k":2},"dbPath":"/a","dbPath":"/b"}})",
         "invalid args `dbPath` for command `get_findings`: duplicate field `dbPath`"},
        {"a service's argument twice",
         R"({"cmd":"plugin:fs|exists","args":{"path":"/a","path":"/b"}})",
         "invalid args `path` for command `plugin:fs|exists`: duplicate field `path`"},
        {"deep inside a request",
         R"({"cmd":"rollback_journal","args":{"request":)"
         R"({"journal_path":{"a":[{"b":1,"b":1}]}}}})",
         "invalid args `request` for command `rollback_journal`: duplicate field `b`"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string answer = answer_of(real_bridge, row.call);
        // quoted() puts a quote on both ends. Keeping size + 1 characters keeps the opening one
        // and drops the closing one, so the comparison is a prefix match: for abc it looks for
        // "abc without the end quote. This counts on answer_starts holding nothing that needs
        // escaping.
        EXPECT_TRUE(answer.starts_with(
            "{\"error\":" + quoted(row.answer_starts).substr(0, row.answer_starts.size() + 1)))
            << answer;
    }
}

TEST_F(BridgedDispatcherTest, MalformedCallsAreAnsweredToo) {
    // Just the start is compared, because the rest is the JSON parser's own wording. The second
    // call is valid JSON without a command name, so its text is fixed in full.
    EXPECT_TRUE(call("not json").starts_with("{\"error\":\"malformed call: "));
    EXPECT_EQ(call(R"({"args":{}})"), error("malformed call: missing field `cmd`"));
}

TEST(DispatcherRuns, InDispatcherCommandsAnswerBeforeReturning) {
    Dispatcher dispatcher(probe_table(), command_pool());
    // Read right after dispatch with no waiting or locking, which is correct only because
    // probe_sync runs in the dispatcher. A Runs::task command would write it from another thread.
    std::optional<Reply> reply;
    auto args = json::parse(R"({"reportJsonPath":"/r"})").value();
    ASSERT_TRUE(dispatcher.dispatch("probe_sync", args, [&](Reply r) { reply = std::move(r); }));
    ASSERT_TRUE(reply.has_value());
    // The first star opens the optional, the second the Reply's value, which is JSON text and so
    // still carries its quotes.
    EXPECT_EQ(**reply, "\"/r\"");
}

TEST(DispatcherRuns, ALongTaskDoesNotHoldUpAnother) {
    // Pools outlive their detached threads, so a test's pool is never destroyed.
    static WorkerPool& pool = *new WorkerPool();
    std::promise<void> release;
    // Shared, because four tasks wait for the same release and the table entry that holds the
    // lambda has to be copyable.
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> quick_done;
    std::vector<Command> table = {
        {"long", Runs::task,
         [released](const json::Value&) -> Reply {
             // Holds a pool thread until the test sets `release`, without sleeping or guessing at
             // times.
             released.wait();
             return "null";
         }},
        {"quick", Runs::task, [](const json::Value&) -> Reply { return "null"; }},
    };
    Dispatcher dispatcher(std::move(table), pool);
    json::Value none(json::Object{});
    // Several long tasks hold threads; the quick one still gets its own.
    auto long_replies = std::make_shared<std::atomic<int>>(0);
    // Held by shared_ptr in each reply function, so the counter and the promise last until the
    // final reply is done with them. The increment is atomic and yields the new value, so exactly
    // one reply sees 4 and sets the promise.
    auto all_long_replied = std::make_shared<std::promise<void>>();
    std::future<void> long_tasks_done = all_long_replied->get_future();
    for (int i = 0; i < 4; ++i)
        dispatcher.dispatch("long", none, [long_replies, all_long_replied](Reply) {
            if (++*long_replies == 4)
                all_long_replied->set_value();
        });
    dispatcher.dispatch("quick", none, [&](Reply) { quick_done.set_value(); });
    // If the pool did not grow, this would wait for a release that never comes.
    EXPECT_EQ(quick_done.get_future().wait_for(std::chrono::seconds(30)),
              std::future_status::ready);
    // Four threads blocked in "long" plus the one that ran "quick". This and the wait above are
    // EXPECTs, so that even a failing run goes on to release the long tasks and wait for them.
    EXPECT_GE(pool.thread_count(), 5u);
    release.set_value();
    // The tasks refer to the dispatcher's command table and to `release`:
    // both must outlive them.
    long_tasks_done.wait();
}

}  // namespace
}  // namespace zorvin::desktop
