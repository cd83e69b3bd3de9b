/*
 * Checks CommandInterpreter, which turns typed words into WebSocket frames plus an effect for the
 * console. Each table row feeds its words to one interpreter in order and collects every frame
 * they produce. JSON frames are compared by parsed value and by exact styled layout; raw and close
 * frames are compared by their bytes. Because all requests are built in one shared object, later
 * frames keep keys from earlier ones until those keys are overwritten. Further tests cover usage
 * notices, which words read to the end of the line, the greeting and join helpers, and how a
 * password goes only into joins.
 */
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include "commandinterpreter.h"

namespace {

using Effect = CommandInterpreter::Effect;

// One frame as the test expects it: JSON frames by their parsed object (so
// key order and layout do not matter), raw frames by their exact bytes.
struct Expected
{
    // The frame kind to expect: text for JSON and raw words, close for exit.
    WebsocketData_Type kind;
    std::string json; // compact JSON of the whole request, or empty for a raw frame
    std::string raw;
};

// Helpers for the three frame shapes: json and raw both expect a text frame, while closing expects
// a close frame carrying the word's own bytes.
Expected json(const std::string &text) { return {WS_KIND_TEXT, text, {}}; }
Expected raw(const std::string &bytes) { return {WS_KIND_TEXT, {}, bytes}; }
Expected closing(const std::string &bytes) { return {WS_KIND_CLOSE, {}, bytes}; }

struct Case
{
    const char *name;
    std::vector<std::string> words; // fed in turn; every frame they give is checked
    std::vector<Expected> frames;
    // The effect of the last word only; effects of earlier words are not checked.
    Effect lastEffect;
};

// Parses without collecting comments; a failure fails the current test but v is still returned.
Json::Value parsed(const std::string &text)
{
    Json::Value v;
    Json::Reader reader;
    EXPECT_TRUE(reader.parse(text, v, false)) << text;
    return v;
}

void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

class CommandWords : public testing::TestWithParam<Case>
{
};

TEST_P(CommandWords, SendsTheseFrames)
{
    const Case &c = GetParam();
    CommandInterpreter commands;
    std::vector<CommandInterpreter::Frame> sent;
    Effect last = Effect::Nothing;
    for (const std::string &word : c.words) {
        const CommandInterpreter::Outcome outcome = commands.interpret(word);
        last = outcome.effect;
        // Frames from all words are appended in order, so a row's frames list covers the whole
        // run.
        sent.insert(sent.end(), outcome.frames.begin(), outcome.frames.end());
    }
    // Compared as int so gtest can print a mismatch.
    EXPECT_EQ(int(last), int(c.lastEffect));
    // ASSERT stops the test here, so the loop below can never index past the shorter list.
    ASSERT_EQ(sent.size(), c.frames.size());
    for (size_t i = 0; i < sent.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        EXPECT_EQ(sent[i].kind, c.frames[i].kind);
        // An empty json field marks a raw or close frame, whose bytes must match exactly.
        if (c.frames[i].json.empty()) {
            EXPECT_EQ(sent[i].bytes, c.frames[i].raw);
        } else {
            const Json::Value got = parsed(sent[i].bytes);
            EXPECT_EQ(got, parsed(c.frames[i].json)) << sent[i].bytes;
            // The styled layout of jsoncpp, one member per line.
            EXPECT_EQ(sent[i].bytes, got.toStyledString());
        }
    }
}

// The rows fix several rules. Text after the first semicolon is sent whole, semicolons and spaces
// included. A to: nickname needs at least two bytes, so "a" is refused while the six-byte "张三" is
// sent. A room name may be up to 64 bytes. getusers;, help; and exit; ignore whatever follows. A
// word without a known prefix, such as help with no semicolon or TOALL in upper case, goes out
// unchanged as raw text.
const Case kCases[] = {
    {"join", {"join:ann"}, {json(R"({"stype":"join","message":"ann"})")}, Effect::Join},
    {"bareJoin", {"join:"}, {json(R"({"stype":"join","message":""})")}, Effect::Join},
    {"getusers", {"getusers;"}, {json(R"({"stype":"getusers"})")}, Effect::Send},
    {"getusersWithTail", {"getusers;x"}, {json(R"({"stype":"getusers"})")}, Effect::Send},
    {"toall", {"toall;good"}, {json(R"({"stype":"toall","message":"good"})")}, Effect::Send},
    {"bareToall", {"toall;"}, {json(R"({"stype":"toall","message":""})")}, Effect::Send},
    {"toallWithSpaces", {"toall;hello  everyone "},
     {json(R"({"stype":"toall","message":"hello  everyone "})")}, Effect::Send},
    {"toWithSpaces", {"to:ab;hi there"},
     {json(R"({"stype":"to","to":"ab","message":"hi there"})")}, Effect::Send},
    {"to", {"to:ab;hi"}, {json(R"({"stype":"to","to":"ab","message":"hi"})")}, Effect::Send},
    {"toEmptyText", {"to:ab;"}, {json(R"({"stype":"to","to":"ab","message":""})")}, Effect::Send},
    {"toTextWithSemicolons", {"to:ab;x;y"},
     {json(R"({"stype":"to","to":"ab","message":"x;y"})")}, Effect::Send},
    {"toOneByteNickname", {"to:a;hi"}, {}, Effect::Nothing},
    {"toEmptyNickname", {"to:;hi"}, {}, Effect::Nothing},
    {"toWithoutSemicolon", {"to:ab"}, {}, Effect::Nothing},
    {"toNonAsciiNickname", {"to:张三;你好"},
     {json(R"({"stype":"to","to":"张三","message":"你好"})")}, Effect::Send},
    {"enter", {"enter:大厅;"}, {json(R"({"stype":"enter","room":"大厅"})")}, Effect::Send},
    {"enterWithoutSemicolon", {"enter:lobby"}, {json(R"({"stype":"enter","room":"lobby"})")}, Effect::Send},
    {"enterNameWithSpaces", {"enter:tea room;"}, {json(R"({"stype":"enter","room":"tea room"})")}, Effect::Send},
    {"enterLongestName", {"enter:" + std::string(64, 'r') + ";"},
     {json(R"({"stype":"enter","room":")" + std::string(64, 'r') + "\"}")}, Effect::Send},
    {"enterNameTooLong", {"enter:" + std::string(65, 'r') + ";"}, {}, Effect::Nothing},
    {"enterEmptyName", {"enter:;"}, {}, Effect::Nothing},
    {"leave", {"leave:大厅;"}, {json(R"({"stype":"leave","room":"大厅"})")}, Effect::Send},
    {"leaveEmptyName", {"leave:"}, {}, Effect::Nothing},
    {"roomText", {"room:大厅;你好 all"},
     {json(R"({"stype":"toroom","room":"大厅","message":"你好 all"})")}, Effect::Send},
    {"roomTextWithSemicolons", {"room:r;x;y"}, {json(R"({"stype":"toroom","room":"r","message":"x;y"})")}, Effect::Send},
    {"roomEmptyText", {"room:r;"}, {json(R"({"stype":"toroom","room":"r","message":""})")}, Effect::Send},
    {"roomWithoutSemicolon", {"room:r"}, {}, Effect::Nothing},
    {"roomEmptyName", {"room:;hi"}, {}, Effect::Nothing},
    {"rooms", {"rooms;"}, {json(R"({"stype":"rooms"})")}, Effect::Send},
    {"roomKeyStaysForLaterRequests", {"enter:r;", "toall;x"},
     {json(R"({"stype":"enter","room":"r"})"), json(R"({"stype":"toall","room":"r","message":"x"})")}, Effect::Send},
    {"help", {"help;"}, {}, Effect::Help},
    {"helpWithTail", {"help;more"}, {}, Effect::Help},
    {"helpWithoutSemicolonIsRaw", {"help"}, {raw("help")}, Effect::Send},
    {"unknownWordIsRaw", {"day"}, {raw("day")}, Effect::Send},
    {"jsonLookingWordIsRaw", {R"({"stype":"toall"})"}, {raw(R"({"stype":"toall"})")}, Effect::Send},
    {"prefixIsCaseSensitive", {"TOALL;x"}, {raw("TOALL;x")}, Effect::Send},
    {"exit", {"exit;"}, {closing("exit;")}, Effect::Exit},
    {"exitWithTail", {"exit;now"}, {closing("exit;now")}, Effect::Exit},
    // One request object serves the whole run: keys stay until overwritten.
    {"toKeyStaysForToall", {"to:ab;hi", "toall;all"},
     {json(R"({"stype":"to","to":"ab","message":"hi"})"),
      json(R"({"stype":"toall","to":"ab","message":"all"})")}, Effect::Send},
    {"messageStaysForGetusers", {"toall;x", "getusers;"},
     {json(R"({"stype":"toall","message":"x"})"),
      json(R"({"stype":"getusers","message":"x"})")}, Effect::Send},
    {"failedToStillKeepsOldKeys", {"join:ann", "to:a;z", "getusers;"},
     {json(R"({"stype":"join","message":"ann"})"),
      json(R"({"stype":"getusers","message":"ann"})")}, Effect::Send},
    {"rawWordLeavesObjectAlone", {"join:ann", "hello", "getusers;"},
     {json(R"({"stype":"join","message":"ann"})"), raw("hello"),
      json(R"({"stype":"getusers","message":"ann"})")}, Effect::Send},
};

INSTANTIATE_TEST_SUITE_P(Table, CommandWords, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case> &info) { return info.param.name; });

// A word that cannot be sent says how to write it.
TEST(CommandNotices, NameTheCommand)
{
    CommandInterpreter commands;
    // A refused to: word's notice names the to:昵称;内容 form, and a refused enter:, leave: or room:
    // word names the room:房间;内容 form.
    EXPECT_NE(commands.interpret("to:a;x").notice.find("to:昵称;内容"), std::string::npos);
    for (const char *word : {"enter:;", "leave:", "room:r"})
        EXPECT_NE(commands.interpret(word).notice.find("room:房间;内容"), std::string::npos) << word;
}

TEST(CommandLines, OnlyChatTextRunsToTheLineEnd)
{
    // Only words starting with toall;, to:, enter:, leave: or room: take the rest of the line,
    // matched case-sensitively at the very start. to: qualifies even before a nickname is typed,
    // while join: and rooms; do not.
    const std::pair<const char *, bool> rows[] = {
        {"toall;", true},   {"toall;x", true}, {"to:", true},      {"to:ab;x", true},
        {"join:x", false},  {"toallx", false}, {"to", false},      {"tO:ab;x", false},
        {"getusers;", false}, {"exit;", false}, {"help;", false}, {"x toall;", false},
        {"enter:a b;", true}, {"leave:a b;", true}, {"room:r;a b", true}, {"rooms;", false},
    };
    for (const auto &row : rows)
        EXPECT_EQ(CommandInterpreter::takesRestOfLine(row.first), row.second) << row.first;
}

TEST(CommandStartUp, GreetingThenJoinShareTheRequestObject)
{
    CommandInterpreter commands;
    // The greeting stores its message in the shared object, so the next getusers carries that
    // message until join() overwrites it.
    const CommandInterpreter::Frame hi = commands.greeting(4242);
    EXPECT_EQ(hi.kind, WS_KIND_TEXT);
    EXPECT_EQ(parsed(hi.bytes), parsed(R"j({"stype":"hi~","message":"Say hi~ from client(4242)"})j"));

    const CommandInterpreter::Frame users = commands.interpret("getusers;").frames.at(0);
    EXPECT_EQ(parsed(users.bytes),
              parsed(R"j({"stype":"getusers","message":"Say hi~ from client(4242)"})j"));

    const CommandInterpreter::Frame join = commands.join("张三");
    EXPECT_EQ(parsed(join.bytes), parsed(R"({"stype":"join","message":"张三"})"));
}

TEST(CommandStartUp, PasswordGoesInJoinsAndNowhereElse)
{
    CommandInterpreter commands;
    // The password goes into join frames built both by join() and by the join: word.
    commands.setPassword("s3cret pass");
    const std::string joins[] = {commands.join("ann").bytes, commands.interpret("join:bob").frames.at(0).bytes};
    EXPECT_EQ(parsed(joins[0]), parsed(R"({"stype":"join","message":"ann","password":"s3cret pass"})"));
    EXPECT_EQ(parsed(joins[1]), parsed(R"({"stype":"join","message":"bob","password":"s3cret pass"})"));
    // Requests share one object: the password must not stay in it.
    for (const char *word : {"getusers;", "toall;hi", "to:bob;hi"}) {
        const std::string bytes = commands.interpret(word).frames.at(0).bytes;
        EXPECT_EQ(bytes.find("s3cret"), std::string::npos) << word << ": " << bytes;
    }
    // An empty password drops the key; the "to":"bob" left over from the earlier to:bob;hi shows
    // that other keys are still kept.
    commands.setPassword(std::string());
    EXPECT_EQ(parsed(commands.join("ann").bytes), parsed(R"({"stype":"join","message":"ann","to":"bob"})"));
}

} // namespace
