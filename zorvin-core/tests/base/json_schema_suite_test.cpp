// The official JSON Schema test cases (Debian's json-schema-test-suite, its
// draft 7 set, copied into tests/data) for the keywords whose meaning draft
// 2020-12 keeps. Every case runs; the few whose expected result differs in
// 2020-12, or that need what this validator deliberately lacks, are listed
// with the reason.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "support/temp_dir.hpp"
#include "zorvin/base/json_schema.hpp"

namespace zorvin::json_schema {
namespace {

const std::filesystem::path kSuite = std::filesystem::path(ZORVIN_TEST_DATA) / "json-schema-suite";

// Names a test by file, group and description, as written in the suite, so the texts must match
// exactly.
struct Skip {
    const char* file;
    const char* group;
    const char* test;  // nullptr: the whole group
    const char* reason;
};

const Skip kSkips[] = {
    {"ref.json", "ref overrides any sibling keywords", nullptr,
     "from 2019-09 on, keywords beside $ref apply too"},
    {"ref.json", "remote ref, containing refs itself", nullptr,
     "refers to the draft 7 meta-schema, which is not built in"},
    {"ref.json", "escaped pointer ref", nullptr,
     "keeps its subschemas under made-up keywords, which are refused by design"},
    {"ref.json", "relative pointer ref to array", nullptr,
     "the list form of items is prefixItems from 2020-12 on"},
    {"items.json", "an array of schemas for items", nullptr,
     "the list form of items is prefixItems from 2020-12 on"},
    {"items.json", "items with boolean schemas", nullptr,
     "the list form of items is prefixItems from 2020-12 on"},
};

const Skip* skip_for(const std::string& file, const std::string& group, const std::string& test,
                     std::set<const Skip*>& used) {
    // Iterates by reference because the address of the entry is what `used` records; a copy would
    // give the same local address each time.
    for (const Skip& skip : kSkips) {
        if (file != skip.file || group != skip.group)
            continue;
        // The null check comes first: comparing a std::string with a null pointer would be
        // undefined.
        if (skip.test == nullptr || test == skip.test) {
            used.insert(&skip);
            return &skip;
        }
    }
    return nullptr;
}

TEST(JsonSchemaSuite, Draft7CasesWhoseMeaningIsKept) {
    std::size_t files = 0;
    std::size_t ran = 0;
    std::set<const Skip*> used;
    for (const auto& entry : std::filesystem::directory_iterator(kSuite)) {
        if (entry.path().extension() != ".json")
            continue;
        ++files;
        const std::string file = entry.path().filename().string();
        auto groups = json::parse(testing::read_file(entry.path()));
        ASSERT_TRUE(groups.has_value()) << file;
        for (const json::Value& group : *groups->if_array()) {
            const std::string& group_name = *group.find("description")->if_string();
            SCOPED_TRACE(file + " / " + group_name);
            // A failed build is not reported yet. Some skipped groups hold schemas that this
            // validator refuses, and the failure matters only once a test of the group is not
            // skipped.
            auto validator = Validator::build(*group.find("schema"));
            for (const json::Value& test : *group.find("tests")->if_array()) {
                const std::string& test_name = *test.find("description")->if_string();
                // Skips are looked up before the validator is examined, so a group listed as a
                // whole may fail to build without failing the test.
                if (skip_for(file, group_name, test_name, used) != nullptr)
                    continue;
                SCOPED_TRACE(test_name);
                if (!validator) {
                    ADD_FAILURE() << validator.error().message();
                    continue;
                }
                const json::Value& data = *test.find("data");
                const bool expected = *test.find("valid")->if_bool();
                EXPECT_EQ(validator->is_valid(data), expected);
                // Checks the second way of asking as well: the list must be empty exactly when the
                // instance is expected to be valid.
                EXPECT_EQ(validator->violations(data, 3).empty(), expected);
                ++ran;
            }
        }
    }
    EXPECT_GT(files, 0u);
    // Guards against a suite directory that is empty or cut short, with which the loops would pass
    // after checking little or nothing.
    EXPECT_GT(ran, 300u);
    // A skip that matches nothing would hide a renamed case.
    EXPECT_EQ(used.size(), std::size(kSkips));
}

}  // namespace
}  // namespace zorvin::json_schema
