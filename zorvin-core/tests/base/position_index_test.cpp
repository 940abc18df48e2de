// Finding records by their key through an index of their positions: the
// first record of a key, none for a key no record has, at every load.
#include "base/position_index.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zorvin {
namespace {

struct KeyAt {
    const std::vector<std::string>* keys;
    std::string_view operator()(std::size_t i) const { return (*keys)[i]; }
};

TEST(PositionIndex, FindsTheFirstRecordOfEachKeyAndNoneForOthers) {
    struct Case {
        const char* name;
        std::vector<std::string> keys;
    };
    std::vector<Case> cases{
        {"none", {}},
        {"one", {"a"}},
        {"an empty key", {"", "b"}},
        {"repeated keys", {"k", "j", "k", "", "j", ""}},
    };
    Case many{"more keys than the smallest table holds", {}};
    for (int i = 0; i < 5000; ++i)
        many.keys.push_back("/scan/folder/" + std::to_string(i % 3000));
    cases.push_back(std::move(many));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint32_t> first_of;
        const PositionIndex<KeyAt> index(c.keys.size(), KeyAt{&c.keys}, &first_of);
        ASSERT_EQ(first_of.size(), c.keys.size());
        for (std::size_t i = 0; i < c.keys.size(); ++i) {
            std::size_t first = 0;
            while (c.keys[first] != c.keys[i])
                ++first;
            EXPECT_EQ(index.find(c.keys[i]), first) << c.keys[i];
            EXPECT_EQ(first_of[i], first) << c.keys[i];
        }
        EXPECT_EQ(index.find("absent"), std::nullopt);
        EXPECT_EQ(index.find("/scan/folder/3000"), std::nullopt);
    }
}

}  // namespace
}  // namespace zorvin
