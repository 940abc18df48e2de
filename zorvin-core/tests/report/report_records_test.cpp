/*
 * Checks how the report records are read from JSON and written back, down to the exact error text.
 * Reading goes two ways, straight from the text and through a parsed JSON tree, and the tables run
 * each case both ways because a few inputs, such as an overlong array or a repeated key, end
 * differently. Reading tests join JSON fragments into inputs, turn each into a ReadCase with row
 * and hand the list to run_table. Writing tests go through read and written, which record a
 * failure and return an empty value so that the test carries on. The fragments are constants and
 * are copied before being altered, so the tests share no changing state.
 */
#include "zorvin/report/report_records.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "support/report_fixture.hpp"

namespace zorvin::report {
using zorvin::testing::text_read_error;
using zorvin::testing::tree_read_error;

namespace {

using ReadError = std::string (*)(std::string_view);

// One reading case: what both read paths say about `input` ("" when it
// reads). `tree` is only given where the tree path differs.
struct ReadCase {
    // Shown in the trace of a failing row, since all rows of a table share the same two checks.
    const char* name;
    // Plain function pointers, already bound to one record type, so that rows for different
    // records fit in one vector.
    ReadError text;
    ReadError tree;
    std::string input;
    // The whole message is compared, not a part of it, so a change of wording or of the order of
    // listed names fails the row.
    std::string want;
    // Empty means "same as want". An empty string is different: it says the tree path reads the
    // input although the text path refuses it.
    std::optional<std::string> want_tree = std::nullopt;
};

// The record type appears only here, as T: it picks the instances of the two read functions, and
// the ReadCase that comes back no longer depends on it.
template <class T>
ReadCase row(const char* name, std::string input, std::string want,
             std::optional<std::string> want_tree = std::nullopt) {
    return {name,
            &text_read_error<T>,
            &tree_read_error<T>,
            std::move(input),
            std::move(want),
            std::move(want_tree)};
}

// The checks are EXPECT, so one failing row does not hide the rows after it, and a row that fails
// on the text path is still tried on the tree path.
void run_table(const std::vector<ReadCase>& table) {
    for (const ReadCase& c : table) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.text(c.input), c.want) << "text path";
        EXPECT_EQ(c.tree(c.input), c.want_tree.value_or(c.want)) << "tree path";
    }
}

// The error is only asked for when the check fails, because gtest evaluates the streamed message
// on failure alone. A failed read yields T{}, so later checks in the test may fail as a
// consequence of the first one.
template <class T>
T read(std::string_view json) {
    auto value = record::from_json<T>(json);
    EXPECT_TRUE(value) << value.error().message();
    return value ? *value : T{};
}

// Uses the default style of to_json, which the expected strings show to be compact. A failed write
// gives "", which cannot match the non-empty texts the tests look for.
template <class T>
std::string written(const T& value) {
    auto text = record::to_json(value);
    EXPECT_TRUE(text) << text.error().message();
    return text ? *text : "";
}

// The fourteen members a scan must have, without the closing brace, so that a test can append
// ",..." and "}". The fifteenth, dirs_not_entered, is left out because it has a default. The
// counters run from 1 to 8, so two swapped members would show.
const std::string kScan14 =
    R"({"target_root":"/r","scan_mode":"full","stage_profile":"full","is_partial":false,)"
    R"("started_at":"2025-03-01T14:00:00Z","completed_at":"2025-03-01T14:05:09Z",)"
    R"("duration_ms":1,"file_count":2,"dir_count":3,"total_size_bytes":4,)"
    R"("total_allocated_bytes":5,"sparse_bytes":6,"sparse_file_count":7,"error_count":8)";
// The same values by position, with the bracket left open: adding "]" gives 14 elements, ",9]"
// gives 15 and ",9,10]" gives 16.
const std::string kScanArray14 =
    R"(["/r","full","full",false,"2025-03-01T14:00:00Z","2025-03-01T14:05:09Z",1,2,3,4,5,6,7,8)";
// Has neither the opening nor the closing brace; the caller adds both.
const std::string kFlags =
    R"("used_model":false,"files_modified":0,"contains_sampled_hash_groups":false,)"
    R"("sampled_hash_group_count":0,"contains_review_only_findings":false,)"
    R"("perceptual_review_groups":0,"delete_plans_generated":0)";
// Stops right after the colon of generated_at, so the value under test comes last.
const std::string kMeta = R"({"schema":"s","report_contract_version":"1",)"
                          R"("renderer_template_version":"t","generated_at":)";

// Takes raw JSON, not a bare string: "5" becomes a number, and a date has to bring its own quotes.
std::string with_generated_at(const std::string& v) {
    return kMeta + v + "}";
}
// Swaps the counter for any JSON token, so numbers that no C++ integer could hold can be tried
// too. The 14 is the length of "file_count":2 with its quotes; if kScan14 changes that member,
// find returns npos and replace throws.
std::string with_file_count(const std::string& v) {
    std::string s = kScan14 + "}";
    s.replace(s.find("\"file_count\":2"), 14, "\"file_count\":" + v);
    return s;
}

}  // namespace

// Reads the example through both paths and demands equal records, so the two readers cannot drift
// apart unnoticed on a complete report.
TEST(ReportRecords, ExampleReportRoundTripsOnBothPaths) {
    const std::string text = zorvin::testing::example_report_text();
    const ZorvinReportV1 from_text = read<ZorvinReportV1>(text);
    auto tree = json::parse(text);
    ASSERT_TRUE(tree);
    auto from_tree = record::from_value<ZorvinReportV1>(*tree);
    ASSERT_TRUE(from_tree) << from_tree.error().message();
    EXPECT_EQ(from_text, *from_tree);

    // Written back and read again: the same record and the same text; the
    // defaulted members the example leaves out are written out.
    auto pretty = record::to_json(from_text, json::Style::Pretty);
    // Stops the test here on failure, because the result is dereferenced below.
    ASSERT_TRUE(pretty);
    const ZorvinReportV1 again = read<ZorvinReportV1>(*pretty);
    EXPECT_EQ(again, from_text);
    // A failed second write turns into "", which cannot equal the first text, so it counts as a
    // mismatch.
    EXPECT_TRUE(record::to_json(again, json::Style::Pretty).value_or("") == *pretty);
    // Fixes member order, indentation and the written defaults in one piece. Members of a top
    // cluster stand at 8 spaces: two for each level of report, duplicates, the top_clusters array
    // and the cluster object.
    EXPECT_NE(pretty->find("\"canonical_path\": \"/Photos/Trip\",\n        \"duplicate_paths\": [\n"
                           "          \"/Photos/Trip/edited\"\n        ],\n        "
                           "\"canonical_file_path\": \"\",\n"
                           "        \"duplicate_file_paths\": [],"),
              std::string::npos);
    // A whole-numbered confidence keeps its fraction, so it is written as 1.0 and not as the
    // integer 1.
    EXPECT_NE(pretty->find("\"confidence\": 1.0,"), std::string::npos);
}

TEST(ReportRecords, MetaScanAndTruthFlagReading) {
    // The message lists the names in this order, so adding or moving a flag means changing this
    // text as well.
    const std::string flag_names =
        "`used_model`, `files_modified`, `contains_sampled_hash_groups`, "
        "`sampled_hash_group_count`, `contains_review_only_findings`, "
        "`perceptual_review_groups`, `delete_plans_generated`";
    // In an array only the last element, dirs_not_entered, may be missing: 14 elements read, 13 do
    // not. With 16 the text path has its fifteen and meets a comma where "]" should be, while the
    // tree path knows the size and names it. An absent dirs_not_entered is fine but null is not.
    // 18446744073709551615 is the largest u64; one more no longer fits an integer, is taken as
    // floating point and fails by type, whereas -1 is still an integer and fails by value. When
    // two members are missing, only the required error_count is named.
    run_table({
        row<ReportScan>("scan without dirs_not_entered", kScan14 + "}", ""),
        row<ReportScan>("dirs_not_entered null", kScan14 + R"(,"dirs_not_entered":null})",
                        "invalid type: null, expected u64"),
        row<ReportScan>("array of 14", kScanArray14 + "]", ""),
        row<ReportScan>("array of 15", kScanArray14 + ",9]", ""),
        row<ReportScan>("array of 13",
                        R"(["/r","full","full",false,"2025-03-01T14:00:00Z",)"
                        R"("2025-03-01T14:05:09Z",1,2,3,4,5,6,7])",
                        "invalid length 13, expected struct ReportScan with 15 elements"),
        row<ReportScan>("array of 16", kScanArray14 + ",9,10]", "trailing characters",
                        "invalid length 16, expected fewer elements in array"),
        row<ReportScan>("scan_mode outside the schema's names",
                        std::string(kScan14).replace(kScan14.find("\"scan_mode\":\"full\""), 18,
                                                     "\"scan_mode\":\"partial\"") +
                            "}",
                        ""),
        row<ReportScan>("counter 1.0", with_file_count("1.0"),
                        "invalid type: floating point `1.0`, expected u64"),
        row<ReportScan>("counter -1", with_file_count("-1"),
                        "invalid value: integer `-1`, expected u64"),
        row<ReportScan>("counter 2^64", with_file_count("18446744073709551616"),
                        "invalid type: floating point `1.8446744073709552e19`, expected u64"),
        row<ReportScan>("counter 2^64-1", with_file_count("18446744073709551615"), ""),
        row<ReportScan>("missing error_count, then dirs_not_entered",
                        kScan14.substr(0, kScan14.find(",\"error_count\"")) + "}",
                        "missing field `error_count`"),
        row<ReportTruthFlags>("unknown flag", "{" + kFlags + R"(,"used_ai":true})",
                              "unknown field `used_ai`, expected one of " + flag_names),
        row<ReportTruthFlags>("array of 7", "[false,0,false,0,false,0,0]", ""),
        row<ReportMeta>("meta as a string", R"("meta")",
                        "invalid type: string \"meta\", expected struct ReportMeta"),
        row<ReportMeta>("generated_at as a number", with_generated_at("5"),
                        "invalid type: integer `5`, expected an RFC 3339 formatted date and time "
                        "string"),
        row<ReportMeta>("generated_at not a date", with_generated_at(R"("yesterday")"),
                        "input contains invalid characters"),
        row<ReportMeta>("generated_at cut short", with_generated_at(R"("2025-03-01T14")"),
                        "premature end of input"),
        row<ReportMeta>("meta array of 3", R"(["s","1","t"])",
                        "invalid length 3, expected struct ReportMeta with 4 elements"),
    });
}

// Reading accepts several spellings of a moment, but writing has a single one, so a report may
// come back with different date text for the same time.
TEST(ReportRecords, ScanDefaultAndDateTimeForms) {
    const ReportScan scan = read<ReportScan>(kScan14 + "}");
    EXPECT_EQ(scan.dirs_not_entered, 0U);
    const std::string out = written(scan);
    // The member the input left out is written, and in last place, which matches its position in
    // the array form.
    EXPECT_TRUE(out.ends_with(R"("error_count":8,"dirs_not_entered":0})")) << out;

    // Written back in UTC with "Z", the fraction only as long as it must be.
    struct Form {
        // Goes into the JSON between quotes that the loop adds.
        const char* given;
        // The expected text without quotes; it is matched together with both quotes, so a surplus
        // digit or a leftover zone fails.
        const char* written;
    };
    // The offset is subtracted: 16:05:09+02:00 is 14:05:09Z. A space or a small t may stand before
    // the time, and z or UTC at its end. Fractions come out in groups of three digits: .12 becomes
    // .120, .000001 keeps its six digits, and nine zeros vanish altogether.
    for (const Form f : {Form{"2025-03-01T16:05:09+02:00", "2025-03-01T14:05:09Z"},
                         Form{"2025-03-01 14:05:09.12z", "2025-03-01T14:05:09.120Z"},
                         Form{"2025-03-01t14:05:09.000001UTC", "2025-03-01T14:05:09.000001Z"},
                         Form{"2025-03-01T14:05:09.000000000Z", "2025-03-01T14:05:09Z"}}) {
        SCOPED_TRACE(f.given);
        const auto meta = read<ReportMeta>(with_generated_at(std::string("\"") + f.given + "\""));
        EXPECT_NE(written(meta).find(std::string("\"generated_at\":\"") + f.written + "\""),
                  std::string::npos);
    }
}

TEST(ReportRecords, FindingAndDecisionSourceReading) {
    // Left open for value_bytes or the closing brace. The rank row below replaces the character at
    // offset 8, so "rank" has to stay the first member with a one-digit value.
    const std::string finding =
        R"({"rank":1,"kind":"exact_duplicate","confidence_band":"confirmed",)"
        R"("headline":"h","detail":"d","tag":"recoverable")";
    // Shared by the three rows with a wrong kind; the order is part of the expected message.
    const std::string kinds =
        "one of `exact_duplicate`, `hash_matched_candidate`, `perceptual_duplicate`, "
        "`migration_artifact`, `backup_artifact`, `temporal_cluster`, `sacred`, `project`";
    // Seven of the eight members; unresolved_pct is left for the rows to add. The 150 sits in the
    // base text, so a row that reads proves that percentages are not limited to 100.
    const std::string sources =
        R"({"deterministic_rule_count":1,"deterministic_rule_pct":150,"deterministic_graph_count":0,)"
        R"("deterministic_graph_pct":0,"model_count":0,"model_pct":0,"unresolved_count":0)";
    // value_bytes may be null or absent in an object, but in an array its place must be filled: 7
    // elements ending in null read, 6 do not. That differs from dirs_not_entered, which an array
    // may drop. A kind must match in case and underscores, and may also be given as an object with
    // one member whose value is null. 4294967296 is one above the largest u32, so it fails by
    // value and not by type.
    run_table({
        row<ReportFinding>("value_bytes null", finding + R"(,"value_bytes":null})", ""),
        row<ReportFinding>("array of 7 with null",
                           R"([1,"sacred","protected","h","d","protected",null])", ""),
        row<ReportFinding>("array of 6", R"([1,"sacred","protected","h","d","protected"])",
                           "invalid length 6, expected struct ReportFinding with 7 elements"),
        row<ReportFinding>("rank 0 reads", std::string(finding).replace(8, 1, "0") + "}", ""),
        row<ReportFinding>(
            "kind in capitals",
            std::string(finding).replace(finding.find("exact_duplicate"), 15, "Exact_duplicate") +
                "}",
            "unknown variant `Exact_duplicate`, expected " + kinds),
        row<ReportFinding>(
            "kind with a hyphen",
            std::string(finding).replace(finding.find("exact_duplicate"), 15, "exact-duplicate") +
                "}",
            "unknown variant `exact-duplicate`, expected " + kinds),
        row<ReportFinding>(
            "band value as kind",
            std::string(finding).replace(finding.find("exact_duplicate"), 15, "protected") + "}",
            "unknown variant `protected`, expected " + kinds),
        row<ReportFinding>("kind in the one-member object form",
                           std::string(finding).replace(finding.find("\"exact_duplicate\""), 17,
                                                        R"({"project":null})") +
                               "}",
                           ""),
        row<ReportFinding>("headline a number",
                           std::string(finding).replace(finding.find("\"h\""), 3, "7") + "}",
                           "invalid type: integer `7`, expected a string"),
        row<ReportDecisionSources>("percentage 150 reads", sources + R"(,"unresolved_pct":0})", ""),
        row<ReportDecisionSources>("no unresolved_pct", sources + "}",
                                   "missing field `unresolved_pct`"),
        row<ReportDecisionSources>("ninth key", sources + R"(,"unresolved_pct":0,"human_pct":0})",
                                   "unknown field `human_pct`, expected one of "
                                   "`deterministic_rule_count`, `deterministic_rule_pct`, "
                                   "`deterministic_graph_count`, `deterministic_graph_pct`, "
                                   "`model_count`, `model_pct`, `unresolved_count`, "
                                   "`unresolved_pct`"),
        row<ReportDecisionSources>("percentage above u32",
                                   sources + R"(,"unresolved_pct":4294967296})",
                                   "invalid value: integer `4294967296`, expected u32"),
        row<ReportDecisionSources>("array of 9", "[0,0,0,0,0,0,0,0,0]", "trailing characters",
                                   "invalid length 9, expected fewer elements in array"),
    });
}

// Absent and zero are different answers here: an unset value_bytes is not written at all, while 0
// is a value and is.
TEST(ReportRecords, FindingValueBytesIsLeftOutWhenAbsent) {
    ReportFinding f;
    f.rank = 1;
    EXPECT_EQ(written(f).find("value_bytes"), std::string::npos);
    f.value_bytes = 0;
    // Also shows that value_bytes comes last and that a new finding has the tag recoverable, as
    // the test never sets it.
    EXPECT_TRUE(written(f).ends_with(R"("tag":"recoverable","value_bytes":0})"));
    // null reads as unset, so it does not survive a round trip: written again, the member is gone.
    const auto back = read<ReportFinding>(
        R"({"rank":1,"kind":"project","confidence_band":"high_confidence","headline":"",)"
        R"("detail":"","tag":"classified","value_bytes":null})");
    EXPECT_FALSE(back.value_bytes);
    EXPECT_EQ(written(back).find("value_bytes"), std::string::npos);
}

TEST(ReportRecords, SacredAndProjectReading) {
    // The counts add up to 1, which a row below sets against a total of 9. The braces are left to
    // the caller.
    const std::string breakdown = R"("direct_pattern_match":1,"inherited_from_ancestor":0,)"
                                  R"("classification_implied":0,"mixed_cluster_escalation":0)";
    // confidence is moved to the end so that a row can finish the object with its own value; the
    // order of members in an object does not matter for reading.
    const std::string project = R"({"name":"n","type":"git_generic","path":"/p","signals":[],)"
                                R"("file_count":0,"size_bytes":0,"confidence":)";
    // The reader checks shape and not sense: a total of 9 over reasons adding up to 1 reads, and
    // so does a confidence of 1.5. user_override is a valid reason for a path but has no counter
    // in the breakdown, so there it is an unknown field. In the object form a sacred path needs
    // only path and reason, yet its array form needs all 4 elements. An integer 1 is accepted
    // where an f64 is wanted, but null is not.
    run_table({
        row<ReportSacredReasonBreakdown>(
            "user_override count", "{" + breakdown + R"(,"user_override":1})",
            "unknown field `user_override`, expected one of `direct_pattern_match`, "
            "`inherited_from_ancestor`, `classification_implied`, `mixed_cluster_escalation`"),
        row<ReportSacredSummary>("summary with a third key",
                                 "{\"total\":9,\"by_reason\":{" + breakdown + "},\"extra\":1}",
                                 "unknown field `extra`, expected `total` or `by_reason`"),
        row<ReportSacredSummary>("total above the breakdown",
                                 "{\"total\":9,\"by_reason\":{" + breakdown + "}}", ""),
        row<ReportSacredSummary>(
            "array of 1", "[3]",
            "invalid length 1, expected struct ReportSacredSummary with 2 elements"),
        row<ReportSacredPath>("reason user_override", R"({"path":"/a","reason":"user_override"})",
                              ""),
        row<ReportSacredPath>("source_pattern null",
                              R"({"path":"/a","reason":"user_override","source_pattern":null})",
                              ""),
        row<ReportSacredPath>("array of 3", R"(["/a","user_override",null])",
                              "invalid length 3, expected struct ReportSacredPath with 4 elements"),
        row<ReportSacredPath>("unknown reason", R"({"path":"/a","reason":"pattern"})",
                              "unknown variant `pattern`, expected one of `direct_pattern_match`, "
                              "`inherited_from_ancestor`, `classification_implied`, "
                              "`mixed_cluster_escalation`, `user_override`"),
        row<ReportProject>("confidence 1 as an integer", project + "1}", ""),
        row<ReportProject>("confidence 1.5 reads", project + "1.5}", ""),
        row<ReportProject>("confidence null", project + "null}",
                           "invalid type: null, expected f64"),
        row<ReportProject>("signals holding a number",
                           std::string(project).replace(project.find("[]"), 2, "[1]") + "0}",
                           "invalid type: integer `1`, expected a string"),
        row<ReportProject>("array of 6", R"(["n","rust","/p",[],0.5,1])",
                           "invalid length 6, expected struct ReportProject with 7 elements"),
    });
}

// Unset optional members of a sacred path are left out, while a project writes all seven of its
// members.
TEST(ReportRecords, SacredPathAndProjectWriting) {
    ReportSacredPath sacred;
    sacred.path = "/a";
    sacred.reason = ReportSacredReason::UserOverride;
    EXPECT_EQ(written(sacred), R"({"path":"/a","reason":"user_override"})");
    ReportProject p;
    p.name = "n";
    p.type = ReportProjectType::GitGeneric;
    p.path = "/p";
    // NaN is not refused on writing but turned into null, so the write succeeds and only reading
    // the result fails.
    p.confidence = std::numeric_limits<double>::quiet_NaN();
    const std::string out = written(p);
    EXPECT_EQ(out, R"({"name":"n","type":"git_generic","path":"/p","signals":[],)"
                   R"("confidence":null,"file_count":0,"size_bytes":0})");
    // A confidence that is not finite cannot come back: JSON has no such number.
    EXPECT_EQ(text_read_error<ReportProject>(out), "invalid type: null, expected f64");
}

TEST(ReportRecords, DuplicateAndTopClusterReading) {
    // The six members a top cluster cannot do without; the other six may be absent. The closing
    // brace is left to the rows.
    const std::string minimal = R"({"type":"temporal","canonical_path":"/a","duplicate_paths":[],)"
                                R"("file_count":0,"size_bytes":0,"confidence_band":"protected")";
    // Three of the four members. The note is missing because candidate duplicates require one: an
    // empty string will do, an absent one will not.
    const std::string tally = R"({"groups":0,"files":0,"potential_bytes":0)";
    // The length in an error is not always the number of elements given. With 4 elements, the
    // fifth, duplicate_file_paths, has a default and is filled in; the sixth, file_count, has
    // none, so the message says 5. With 11 the missing one is note, which may be absent from an
    // object but not from an array. In the object form of a type the value must be null, so 1 is
    // refused. With type and canonical_path both missing, only the first is named.
    run_table({
        row<ReportTopCluster>("only the required keys", minimal + "}", ""),
        row<ReportTopCluster>("note null", minimal + R"(,"note":null})", ""),
        row<ReportTopCluster>(
            "array of 11", R"(["temporal","/a",[],"",[],1,0,0,false,[],"confirmed"])",
            "invalid length 11, expected struct ReportTopCluster with 12 elements"),
        row<ReportTopCluster>(
            "array of 4", R"(["temporal","/a",[],""])",
            "invalid length 5, expected struct ReportTopCluster with 12 elements"),
        row<ReportTopCluster>("array of 12",
                              R"(["temporal","/a",[],"",[],1,0,0,false,[],"confirmed",null])", ""),
        row<ReportTopCluster>(
            "type in the object form",
            std::string(minimal).replace(minimal.find("\"temporal\""), 10, R"({"temporal":null})") +
                "}",
            ""),
        row<ReportTopCluster>(
            "type with a capital",
            std::string(minimal).replace(minimal.find("temporal"), 8, "Temporal") + "}",
            "unknown variant `Temporal`, expected one of `exact_confirmed`, "
            "`hash_matched_candidate`, `perceptual`, `temporal`"),
        row<ReportTopCluster>(
            "type object with a value",
            std::string(minimal).replace(minimal.find("\"temporal\""), 10, R"({"temporal":1})") +
                "}",
            "invalid type: integer `1`, expected unit"),
        row<ReportTopCluster>(
            "missing the first two required keys",
            R"({"duplicate_paths":[],"file_count":0,"size_bytes":0,"confidence_band":"confirmed"})",
            "missing field `type`"),
        row<ReportTopCluster>("unknown key", minimal + R"(,"members":[]})",
                              "unknown field `members`, expected one of `type`, `canonical_path`, "
                              "`duplicate_paths`, `canonical_file_path`, `duplicate_file_paths`, "
                              "`file_count`, `size_bytes`, `recoverable_bytes`, `contains_sacred`, "
                              "`review_checklist`, `confidence_band`, `note`"),
        row<ReportCandidateDuplicates>("without note", tally + "}", "missing field `note`"),
        row<ReportCandidateDuplicates>("empty note", tally + R"(,"note":""})", ""),
        row<ReportCandidateDuplicates>(
            "recoverable_bytes inside", tally + R"(,"note":"","recoverable_bytes":0})",
            "unknown field `recoverable_bytes`, expected one of `groups`, "
            "`files`, `potential_bytes`, `note`"),
        row<ReportExactDuplicates>(
            "array of 2", "[1,2]",
            "invalid length 2, expected struct ReportExactDuplicates with 3 elements"),
        row<ReportCandidates>("array of 4", R"(["none",0,0,0])",
                              "invalid length 4, expected struct ReportCandidates with 5 elements"),
        row<ReportDuplicates>("unknown key", R"({"exact":1})",
                              "unknown field `exact`, expected one of `exact_confirmed`, "
                              "`hash_matched_candidates`, `perceptual`, `top_clusters`"),
        row<ReportDuplicates>("a number", "3",
                              "invalid type: integer `3`, expected struct ReportDuplicates"),
    });
}

// Starts from the longer spellings, an object for the type and a null note, to show that neither
// is kept on writing.
TEST(ReportRecords, TopClusterDefaultsAndNoteWriting) {
    const auto cluster = read<ReportTopCluster>(
        R"({"type":{"temporal":null},"canonical_path":"/a","duplicate_paths":[],"file_count":0,)"
        R"("size_bytes":0,"confidence_band":"protected","note":null})");
    // Only the members that differ from a new cluster are set, so the comparison also checks that
    // each default on reading equals the initial value in the struct.
    ReportTopCluster expected;
    expected.type = ReportTopClusterType::Temporal;
    expected.canonical_path = "/a";
    expected.confidence_band = ReportConfidenceBand::Protected;
    EXPECT_EQ(cluster, expected);
    // The type is back to a plain string and the null note is gone, but the other defaulted
    // members are written out.
    EXPECT_EQ(written(cluster),
              R"({"type":"temporal","canonical_path":"/a","duplicate_paths":[],)"
              R"("canonical_file_path":"","duplicate_file_paths":[],"file_count":0,"size_bytes":0,)"
              R"("recoverable_bytes":0,"contains_sacred":false,"review_checklist":[],)"
              R"("confidence_band":"protected"})");
    // An empty note still counts as a note and is written, unlike an unset one.
    ReportTopCluster with_note = cluster;
    with_note.note = "";
    EXPECT_TRUE(written(with_note).ends_with(R"("confidence_band":"protected","note":""})"));
}

TEST(ReportRecords, AudioReading) {
    // Positions 3 to 7 are the optional facts and may be null; the last is truth_conflict, which
    // must be a list.
    const std::string track_nulls = R"(["/t.mp3","id3",null,null,null,null,null,[]])";
    // Ends inside the open truth_conflict list, so a row adds its entries, then "]", further
    // members and "}". The odd source shows that any string is accepted there.
    const std::string track = R"({"path":"/t.mp3","source":"martian","truth_conflict":[)";
    // bucket_lo stands last so that a row can supply its value, as in "-1}".
    const std::string bpm_row = R"({"bucket_hi":130,"track_count":0,"bpm_min":0,"bpm_max":0,)"
                                R"("total_hot_cues":0,"contains_sacred":false,"bucket_lo":)";
    // The facts of a track may be absent, but truth_conflict may not, even when it would be empty.
    // Widths differ by member: hot_cue_count is a u32 and refuses 4294967296, while duration_ms
    // takes the largest u64. The tempo has no lower limit, so -3.5 reads. A conflict accepts the
    // same one-member object form as the other named values. In the row with "Path" the unknown
    // name is reported first, although path, source and truth_conflict are missing too. bpm_min of
    // a BPM cluster is a plain f32, so null is refused.
    run_table({
        row<ReportAudioTrack>("array of 8 with nulls", track_nulls, ""),
        row<ReportAudioTrack>("array of 7", R"(["/t.mp3","id3",null,null,null,null,null])",
                              "invalid length 7, expected struct ReportAudioTrack with 8 elements"),
        row<ReportAudioTrack>("array of 9", R"(["/t.mp3","id3",null,null,null,null,null,[],1])",
                              "trailing characters",
                              "invalid length 9, expected fewer elements in array"),
        row<ReportAudioTrack>("only the required keys, any source", track + "]}", ""),
        row<ReportAudioTrack>("without truth_conflict", R"({"path":"/t.mp3","source":"id3"})",
                              "missing field `truth_conflict`"),
        row<ReportAudioTrack>("Path with a capital", R"({"Path":"/t.mp3"})",
                              "unknown field `Path`, expected one of `path`, `source`, `bpm`, "
                              "`initial_key`, `beat_grid_present`, `hot_cue_count`, `duration_ms`, "
                              "`truth_conflict`"),
        row<ReportAudioTrack>("hot_cue_count above u32", track + R"(],"hot_cue_count":4294967296})",
                              "invalid value: integer `4294967296`, expected u32"),
        row<ReportAudioTrack>("duration_ms of u64",
                              track + R"(],"duration_ms":18446744073709551615})", ""),
        row<ReportAudioTrack>("negative bpm reads", track + R"(],"bpm":-3.5})", ""),
        row<ReportAudioTrack>("conflict in capitals", track + R"("BPM"]})",
                              "unknown variant `BPM`, expected `bpm` or `duration_ms`"),
        row<ReportAudioTrack>("conflict of another fact", track + R"("key"]})",
                              "unknown variant `key`, expected `bpm` or `duration_ms`"),
        row<ReportAudioTrack>("conflict in the object form", track + R"({"duration_ms":null}]})",
                              ""),
        row<ReportAudioTrack>("conflict a number", track + "1]}",
                              "invalid type: integer `1`, expected variant identifier"),
        row<ReportAudioSourceBreakdown>("without none", R"({"rekordbox":0,"id3":0,"filename":0})",
                                        "missing field `none`"),
        row<ReportAudioBpmCluster>("bucket_lo -1", bpm_row + "-1}",
                                   "invalid value: integer `-1`, expected u32"),
        row<ReportAudioBpmCluster>(
            "bpm_min null",
            std::string(bpm_row).replace(bpm_row.find("\"bpm_min\":0"), 11, "\"bpm_min\":null") +
                "1}",
            "invalid type: null, expected f32"),
        row<ReportAudioCluster>(
            "array of 6", R"(["audio/by_key","8A",1,null,null,0])",
            "invalid length 6, expected struct ReportAudioCluster with 7 elements"),
        row<ReportAudioMetadata>(
            "array of 5", "[[0,0,0,0],[],[],[],[]]",
            "invalid length 5, expected struct ReportAudioMetadata with 6 elements"),
        row<ReportAudioMetadata>("as null", "null",
                                 "invalid type: null, expected struct ReportAudioMetadata"),
        row<ReportAudioBpmCluster>(
            "array of 6", "[120,130,0,0,0,0]",
            "invalid length 6, expected struct ReportAudioBpmCluster with 7 elements"),
        row<ReportAudioSourceBreakdown>(
            "array of 3", "[0,0,0]",
            "invalid length 3, expected struct ReportAudioSourceBreakdown "
            "with 4 elements"),
    });
}

// Unset facts of a track are written as null and not left out, the opposite of value_bytes in a
// finding, so a track always shows all eight keys.
TEST(ReportRecords, AudioWriting) {
    EXPECT_EQ(written(ReportAudioMetadata{}),
              R"({"source_breakdown":{"rekordbox":0,"id3":0,"filename":0,"none":0},"clusters":[],)"
              R"("bpm_clusters":[],"tracks":[],"unresolved":[],"unresolved_count":0})");
    ReportAudioTrack bare;
    bare.path = "/t";
    bare.source = "id3";
    EXPECT_EQ(
        written(bare),
        R"({"path":"/t","source":"id3","bpm":null,"initial_key":null,)"
        R"("beat_grid_present":null,"hot_cue_count":null,"duration_ms":null,"truth_conflict":[]})");
    // Tempos in their own single-precision shortest form; the integer 128
    // comes back as the float 128.0.
    const auto tempo =
        read<ReportAudioTrack>(R"({"path":"/t","source":"id3","bpm":128,"truth_conflict":[]})");
    EXPECT_NE(written(tempo).find(R"("bpm":128.0,)"), std::string::npos);
    ReportAudioCluster cluster;
    // 128.1 has no exact float; widened to double it would be about 128.100006, and those digits
    // must not reach the text.
    cluster.bpm_min = 128.1F;
    EXPECT_NE(written(cluster).find(R"("bpm_min":128.1,"bpm_max":null,)"), std::string::npos);
    // The two nulls have different causes: bpm_max above is an unset optional, while bpm_min here
    // is a plain float holding NaN. The second kind cannot be read back.
    ReportAudioBpmCluster row_nan;
    row_nan.bpm_min = std::numeric_limits<float>::quiet_NaN();
    EXPECT_NE(written(row_nan).find(R"("bpm_min":null,"bpm_max":0.0,)"), std::string::npos);
}

TEST(ReportRecords, TopLevelReading) {
    const std::string text = zorvin::testing::example_report_text();
    // Drops the named top-level members from the example and writes the rest as text again, which
    // keeps the input valid apart from what is missing. Each call parses afresh, so one removal
    // does not affect the next.
    auto without = [&](std::initializer_list<std::string_view> keys) {
        auto tree = json::parse(text);
        // Refers into the tree itself, so erasing here changes what is written below. The example
        // must be an object for this to hold.
        json::Object& members = *tree->if_object();
        std::erase_if(members, [&](const json::Member& m) {
            return std::ranges::find(keys, m.key) != keys.end();
        });
        return json::to_string(*tree);
    };
    // The 6 counts the quotes around scan. The first match is the one renamed, so scan must not
    // occur earlier in the example as a quoted word.
    std::string capital = text;
    capital.replace(capital.find("\"scan\""), 6, "\"Scan\"");
    // A replaced length of 0 makes this an insertion before "scan". The added _meta is a valid
    // four-element array, so the repeated key is the only thing wrong with the input.
    std::string twice = text;
    twice.replace(twice.find("\"scan\""), 0,
                  "\"_meta\": [\"x\", \"1\", \"t\", \"2025-01-01T00:00:00Z\"],\n  ");
    // A repeated key is an error on the text path but reads on the tree path. In the array of 10
    // the length is never reached: elements are read in order, and the first, 1, is not a
    // ReportMeta. The empty array has no element to fail on, so there the length is the error.
    // Without scan and findings, only scan is named.
    run_table({
        row<ZorvinReportV1>("no scan, no findings", without({"scan", "findings"}),
                            "missing field `scan`"),
        row<ZorvinReportV1>(
            "Scan with a capital", capital,
            "unknown field `Scan`, expected one of `_meta`, `scan`, `findings`, "
            "`duplicates`, `candidate_duplicates`, `projects`, `sacred_paths`, "
            "`sacred_summary`, `decision_sources`, `truth_flags`, `audio_metadata`"),
        row<ZorvinReportV1>("_meta twice", twice, "duplicate field `_meta`", ""),
        row<ZorvinReportV1>("an array of 10", "[1,2,3,4,5,6,7,8,9,10]",
                            "invalid type: integer `1`, expected struct ReportMeta"),
        row<ZorvinReportV1>("an empty array", "[]",
                            "invalid length 0, expected struct ZorvinReportV1 with 11 elements"),
        row<ZorvinReportV1>("a string", R"("report")",
                            "invalid type: string \"report\", expected struct ZorvinReportV1"),
    });
}

// A reader of the JSON can rely on these keys even in a report with nothing in it: empty lists
// appear as [] and a date that was never set as the start of 1970.
TEST(ReportRecords, EveryMemberIsWrittenForAnEmptyReport) {
    const std::string out = written(ZorvinReportV1{});
    for (const char* key :
         {"\"findings\":[]", "\"projects\":[]", "\"sacred_paths\":[]", "\"top_clusters\":[]",
          "\"dirs_not_entered\":0", "\"note\":\"\"", "\"generated_at\":\"1970-01-01T00:00:00Z\""})
        EXPECT_NE(out.find(key), std::string::npos) << key;
    // Nothing in a new report is written in a form the reader refuses, such as the null of a NaN.
    EXPECT_EQ(read<ZorvinReportV1>(out), ZorvinReportV1{});
    auto pretty = record::to_json(ZorvinReportV1{}, json::Style::Pretty);
    ASSERT_TRUE(pretty);
    // The report opens with _meta and closes with the audio metadata, and the end is matched
    // exactly, so no newline follows the last brace.
    EXPECT_TRUE(pretty->starts_with("{\n  \"_meta\": {\n    \"schema\": \"\","));
    EXPECT_TRUE(pretty->ends_with("\"unresolved_count\": 0\n  }\n}"));
}

}  // namespace zorvin::report
