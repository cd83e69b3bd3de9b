/*
 * Checks SafeJson, a size-bounded parser with typed accessors over Json::Value. Parsing is tried
 * on good text, on malformed text and on very deep nesting, where it must return false rather than
 * throw. It is also tried with a size that cuts the text short. Each accessor is run against a key
 * holding each JSON type: it reads only its own type and otherwise gives an empty or zero result.
 * A root that is not an object is treated as having no members.
 */
#include <string>

#include <gtest/gtest.h>

#include "safejson.h"

namespace {

// Fails the current test if the text does not parse, but still returns the root so the caller can
// carry on.
Json::Value parsed(const std::string &text)
{
    Json::Value root;
    EXPECT_TRUE(SafeJson::parse(text.data(), text.size(), root)) << text;
    return root;
}

// Builds depth nested empty arrays; for example, nested(2) is "[[]]".
std::string nested(int depth)
{
    return std::string(depth, '[') + std::string(depth, ']');
}

struct ParseCase
{
    const char *name;
    std::string text;
    bool ok;
};

void PrintTo(const ParseCase &c, std::ostream *os)
{
    *os << c.name;
}

class SafeJsonParse : public testing::TestWithParam<ParseCase>
{
};

TEST_P(SafeJsonParse, AcceptsOrRefusesWithoutThrowing)
{
    Json::Value root;
    EXPECT_EQ(SafeJson::parse(GetParam().text.data(), GetParam().text.size(), root), GetParam().ok);
}

const ParseCase kParseCases[] = {
    {"object", R"({"a":1})", true},
    {"scalar", "42", true},
    {"notJson", "hello", false},
    {"cutShort", R"({"a":)", false},
    {"empty", "", false},
    {"atTheDepthLimit", nested(SafeJson::kMaxDepth - 1), true},
    {"beyondTheDepthLimit", nested(SafeJson::kMaxDepth + 1), false},
    {"farBeyondTheDepthLimit", nested(100000), false},
    {"objectsFarBeyond", [] {
         // Opens 100000 objects, each as the value of key "a", then closes them all, so the depth
         // comes from objects instead of arrays.
         std::string s;
         for (int i = 0; i < 100000; ++i)
             s += R"({"a":)";
         return s + std::string(100000, '}');
     }(), false},
};

INSTANTIATE_TEST_SUITE_P(Table, SafeJsonParse, testing::ValuesIn(kParseCases),
                         [](const testing::TestParamInfo<ParseCase> &info) { return info.param.name; });

TEST(SafeJsonParseSize, StopsAtTheGivenSize)
{
    const std::string text = R"({"a":1}garbage)";
    Json::Value root;
    // Seven bytes cover exactly {"a":1}, so the text beyond the given size must not make the parse
    // fail. A null pointer with size 0 is refused.
    EXPECT_TRUE(SafeJson::parse(text.data(), 7, root));
    EXPECT_EQ(SafeJson::integer(root, "a"), 1);
    EXPECT_FALSE(SafeJson::parse(nullptr, 0, root));
}

struct AccessCase
{
    const char *name;
    std::string json; // the value under "k"; empty: no "k"
    bool has;
    std::string text;
    int number;
    unsigned arraySize;
};

void PrintTo(const AccessCase &c, std::ostream *os)
{
    *os << c.name;
}

class SafeJsonAccess : public testing::TestWithParam<AccessCase>
{
};

TEST_P(SafeJsonAccess, ReadsOnlyTheRightType)
{
    const AccessCase &c = GetParam();
    // An empty json field gives {}; otherwise the value is wrapped as {"k":<value>}.
    const Json::Value root = parsed(c.json.empty() ? "{}" : R"({"k":)" + c.json + "}");
    EXPECT_EQ(SafeJson::has(root, "k"), c.has);
    // member() is non-null for any present key, JSON null included, while has() is false for null.
    EXPECT_EQ(SafeJson::member(root, "k") != nullptr, !c.json.empty());
    EXPECT_EQ(SafeJson::string(root, "k"), c.text);
    EXPECT_EQ(SafeJson::integer(root, "k"), c.number);
    EXPECT_EQ(SafeJson::array(root, "k").size(), c.arraySize);
}

// integer() accepts only integral values within int: 2147483647 reads back, while 2147483648, 1e20
// and 2.5 read as 0. string() keeps the embedded NUL, giving three bytes.
const AccessCase kAccessCases[] = {
    {"missing", "", false, "", 0, 0},
    {"null", "null", false, "", 0, 0},
    {"string", R"("x\u0000y")", true, std::string("x\0y", 3), 0, 0},
    {"numberText", R"("7")", true, "7", 0, 0},
    {"integer", "-5", true, "", -5, 0},
    {"intMax", "2147483647", true, "", 2147483647, 0},
    {"beyondInt", "2147483648", true, "", 0, 0},
    {"huge", "1e20", true, "", 0, 0},
    {"fraction", "2.5", true, "", 0, 0},
    {"boolean", "true", true, "", 0, 0},
    {"array", R"([1,"a",{}])", true, "", 0, 3},
    {"object", R"({"a":1})", true, "", 0, 0},
};

INSTANTIATE_TEST_SUITE_P(Table, SafeJsonAccess, testing::ValuesIn(kAccessCases),
                         [](const testing::TestParamInfo<AccessCase> &info) { return info.param.name; });

TEST(SafeJsonAccessRoot, NonObjectsHaveNoMembers)
{
    for (const char *text : {"[1]", "\"k\"", "3", "null"}) {
        const Json::Value root = parsed(text);
        EXPECT_EQ(SafeJson::member(root, "k"), nullptr) << text;
        EXPECT_FALSE(SafeJson::has(root, "k")) << text;
        EXPECT_EQ(SafeJson::string(root, "k"), "") << text;
        EXPECT_EQ(SafeJson::integer(root, "k"), 0) << text;
        EXPECT_EQ(SafeJson::array(root, "k").size(), 0u) << text;
    }
}

} // namespace
