/*
 * Checks FramePresenter, which turns a received text frame into the exact text the console prints.
 * present() reads the frame up to its first NUL, parses it as JSON and picks a layout by the
 * string "stype". Keys of the wrong type read as missing, and every string from a peer is cleaned
 * so control characters become the replacement sequence. Text that does not parse prints nothing,
 * while JSON with no usable kind prints a fixed error line. refusal() separately reports whether a
 * frame is a join refusal and extracts its reason.
 */
#include <stdlib.h>
#include <time.h>

#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "framepresenter.h"

namespace {

struct Case
{
    const char *name;
    std::string frame;
    // The exact text present() must return; empty means nothing is shown.
    std::string printed;
};

void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

class ReceivedFrames : public testing::TestWithParam<Case>
{
protected:
    // Kept texts show their time in local time; the table's is UTC.
    static void SetUpTestSuite()
    {
        setenv("TZ", "UTC", 1);
        tzset();
    }
};

TEST_P(ReceivedFrames, PrintThisBlock)
{
    // c_str ends the frame at its first NUL, so the rows write a NUL inside a message as the JSON
    // escape instead.
    EXPECT_EQ(FramePresenter::present(GetParam().frame.c_str()), GetParam().printed);
}

// The replacement bytes that cleaned control characters turn into.
const std::string kFffd = "\xEF\xBF\xBD";

// Missing keys print as 0 or empty. newjoin prints one block per user and prints nothing at all
// without an array, while onlineClients then prints a count of 0. The kind is matched
// case-sensitively, so "hi~" falls to the unhandled branch, which prints the frame text as
// received, trailing newline included. A kept message's time loses its fraction; a time that is
// not a string is left out. Integral numbers within int are read, so 4.0 gives 4, while 1.5 and
// 99999999999 read as 0. Non-object arrayUser entries are counted but print with empty fields.
const Case kCases[] = {
    {"hi", R"({"stype":"Hi~","fd":3,"uuid":"u-3","message":"welcome"})",
     "\n\nfd:3,uuid:u-3\nwelcome\n"},
    {"hiMissingKeys", R"({"stype":"Hi~"})", "\n\nfd:0,uuid:\n\n"},
    {"onlineClients",
     R"({"stype":"onlineClients","arrayUser":[{"fd":1,"nickname":"ann","uuid":"a"},)"
     R"({"fd":2,"nickname":"张三","uuid":"b"}]})",
     "\n\n在线用户：2个\n\tann[1:a]\n\t张三[2:b]\n"},
    {"onlineClientsWithoutArray", R"({"stype":"onlineClients"})", "\n\n在线用户：0个\n"},
    {"newjoin",
     R"({"stype":"newjoin","arrayUser":[{"fd":1,"nickname":"ann","uuid":"a"},{"fd":2,"nickname":"bob","uuid":"b"}]})",
     "\n\n客户上线：ann[1:a] 。\n\n\n客户上线：bob[2:b] 。\n"},
    {"newjoinWithoutArray", R"({"stype":"newjoin"})", ""},
    {"dropline", R"({"stype":"dropline","arrayUser":[{"fd":7,"nickname":"bob","uuid":"b"}]})",
     "\n\n客户下线：bob[7:b] 。\n"},
    {"droplineUserMissingKeys", R"({"stype":"dropline","arrayUser":[{}]})", "\n\n客户下线：[0:] 。\n"},
    {"message", R"({"stype":"message","form":"ann","fuuid":"a","ffd":1,"message":"hi there"})",
     "\n\nann[a]1 说：\nhi there\n"},
    {"messageWithoutFfd", R"({"stype":"message","form":"ann","fuuid":"a","message":"x"})",
     "\n\nann[a]0 说：\nx\n"},
    {"messageKeepsTabsAndLineFeeds", R"({"stype":"message","message":"a\tb\nc"})",
     "\n\n[]0 说：\na\tb\nc\n"},
    {"lowerCaseHiIsUnhandled", R"({"stype":"hi~","message":"x"})",
     "\n\n未处理：\n{\"stype\":\"hi~\",\"message\":\"x\"}\n"},
    {"unknownKindPrintsRawText", "{\"stype\" : \"what\"}\n", "\n\n未处理：\n{\"stype\" : \"what\"}\n\n"},
    // A verified account's users and messages carry a mark behind the brackets,
    // where no nickname reaches; anything but true is no mark.
    {"onlineClientsVerified",
     R"({"stype":"onlineClients","arrayUser":[{"fd":1,"nickname":"ann","uuid":"a","verified":true},)"
     R"({"fd":2,"nickname":"ann","uuid":"b","verified":"true"},{"fd":3,"nickname":"ann] *","uuid":"c"}]})",
     "\n\n在线用户：3个\n\tann[1:a] *\n\tann[2:b]\n\tann] *[3:c]\n"},
    {"newjoinVerified", R"({"stype":"newjoin","arrayUser":[{"fd":1,"nickname":"ann","uuid":"a","verified":true}]})",
     "\n\n客户上线：ann[1:a] * 。\n"},
    {"droplineVerified", R"({"stype":"dropline","arrayUser":[{"fd":1,"nickname":"ann","uuid":"a","verified":true}]})",
     "\n\n客户下线：ann[1:a] * 。\n"},
    {"messageVerified", R"({"stype":"message","form":"ann","fuuid":"a","ffd":1,"message":"hi","verified":true})",
     "\n\nann[a]1 * 说：\nhi\n"},
    {"messageVerifiedFalse", R"({"stype":"message","form":"ann","fuuid":"a","ffd":1,"message":"hi","verified":false})",
     "\n\nann[a]1 说：\nhi\n"},
    // A refused join is one line with the reason and the server's words.
    {"refused", R"({"stype":"refused","reason":"password","message":"wrong password"})",
     "\n\n加入被拒绝[password]：wrong password\n"},
    {"refusedTextIsCleaned", R"({"stype":"refused","reason":"x\u001b","message":"a\nb"})",
     "\n\n加入被拒绝[x" + kFffd + "]：a\nb\n"},
    // A delivery confirmation is one short line: how many it reached, and which request.
    {"ack", R"({"stype":"ack","id":17,"count":3})", "\n\n已送达3人[17]\n"},
    {"ackTextIdIsCleaned", R"({"stype":"ack","id":"a\u001bb","count":0})",
     "\n\n已送达0人[a" + kFffd + "b]\n"},
    {"ackWrongTypes", R"({"stype":"ack","id":[1],"count":"x"})", "\n\n已送达0人[]\n"},
    // A text kept for someone away, and one kept for us while we were.
    {"ackStored", R"({"stype":"ack","id":"m1","count":0,"stored":1})", "\n\n已保存，对方上线后送达[m1]\n"},
    {"keptMessageWithTime",
     R"({"stype":"message","form":"ann","fuuid":"a","ffd":1,"message":"hi","time":"2026-12-18T13:20:00.042Z","id":"m1"})",
     "\n\nann[a]1 说（2026-12-18 13:20:00）：\nhi\n"},
    {"keptMessageTimeWithoutFraction", R"({"stype":"message","form":"ann","message":"hi","time":"2026-01-02T03:04:05Z"})",
     "\n\nann[]0 说（2026-01-02 03:04:05）：\nhi\n"},
    {"keptMessageOddTimeShownCleaned", R"({"stype":"message","form":"ann","message":"hi","time":"soon\u001b[2J"})",
     "\n\nann[]0 说（soon" + kFffd + "[2J）：\nhi\n"},
    {"keptMessageTimeNotText", R"({"stype":"message","form":"ann","message":"hi","time":5})", "\n\nann[]0 说：\nhi\n"},
    {"roommsg", R"({"stype":"roommsg","room":"大厅","form":"ann","fuuid":"a","ffd":1,"message":"hi\nall"})",
     "\n\n房间“大厅” ann[a]1 说：\nhi\nall\n"},
    {"roommsgMissingKeys", R"({"stype":"roommsg"})", "\n\n房间“” []0 说：\n\n"},
    {"roommsgVerified", R"({"stype":"roommsg","room":"r","form":"ann","fuuid":"a","ffd":1,"message":"m","verified":true})",
     "\n\n房间“r” ann[a]1 * 说：\nm\n"},
    {"roomMembers",
     R"({"stype":"roomMembers","room":"r","arrayUser":[{"fd":1,"nickname":"ann","uuid":"a"},{"fd":2,"nickname":"bob","uuid":"b"}]})",
     "\n\n已进入房间“r”，成员：2个\n\tann[1:a]\n\tbob[2:b]\n"},
    {"roomjoin", R"({"stype":"roomjoin","room":"r","arrayUser":[{"fd":2,"nickname":"bob","uuid":"b"}]})",
     "\n\n房间“r”进入：bob[2:b] 。\n"},
    {"roomleave", R"({"stype":"roomleave","room":"r","arrayUser":[{"fd":2,"nickname":"bob","uuid":"b"}]})",
     "\n\n房间“r”离开：bob[2:b] 。\n"},
    {"roomList", R"({"stype":"roomList","arrayRoom":[{"room":"a","members":3},{"room":"大厅","members":1}]})",
     "\n\n房间：2个\n\ta（3人）\n\t大厅（1人）\n"},
    {"roomListOddEntries", R"({"stype":"roomList","arrayRoom":[7,{"room":1,"members":"x"}]})",
     "\n\n房间：2个\n\t（0人）\n\t（0人）\n"},
    {"roomNameControlCharacters", R"({"stype":"roommsg","room":"r\u001b[2J\n","form":"a","fuuid":"u","ffd":1,"message":"m"})",
     "\n\n房间“r" + kFffd + "[2J\n” a[u]1 说：\nm\n"},
    {"noStype", R"({"message":"x"})", "无法解析数据！！！\n"},
    {"nullStype", R"({"stype":null})", "无法解析数据！！！\n"},
    {"notJson", "hello there", ""},
    {"truncatedJson", R"({"stype":"Hi~")", ""},
    {"emptyText", "", ""},
    {"deepNesting", std::string(100000, '[') + std::string(100000, ']'), ""},
    // Valid JSON without a usable kind is reported like JSON without "stype".
    {"arrayRoot", R"([{"stype":"Hi~"}])", "无法解析数据！！！\n"},
    {"stringRoot", R"("Hi~")", "无法解析数据！！！\n"},
    {"numberRoot", "42", "无法解析数据！！！\n"},
    {"numberStype", R"({"stype":5})", "无法解析数据！！！\n"},
    {"objectStype", R"({"stype":{"a":1}})", "无法解析数据！！！\n"},
    // Other keys of the wrong type read as missing.
    {"wrongTypesInHi", R"({"stype":"Hi~","fd":"3","uuid":7,"message":["x"]})", "\n\nfd:0,uuid:\n\n"},
    {"fractionalNumber", R"({"stype":"message","form":"a","fuuid":"b","ffd":1.5,"message":"m"})",
     "\n\na[b]0 说：\nm\n"},
    {"integralDoubleIsANumber", R"({"stype":"Hi~","fd":4.0,"uuid":"u","message":"m"})",
     "\n\nfd:4,uuid:u\nm\n"},
    {"numberBeyondInt", R"({"stype":"Hi~","fd":99999999999,"uuid":"u","message":"m"})",
     "\n\nfd:0,uuid:u\nm\n"},
    {"arrayUserNotArray", R"({"stype":"onlineClients","arrayUser":{"fd":1}})", "\n\n在线用户：0个\n"},
    {"arrayUserElementNotObject", R"({"stype":"onlineClients","arrayUser":[3,"x",null]})",
     "\n\n在线用户：3个\n\t[0:]\n\t[0:]\n\t[0:]\n"},
    // Nothing from a peer reaches the terminal as a control character.
    {"escapeInMessage", R"({"stype":"message","form":"a\u001b[2Jb","fuuid":"u","ffd":1,"message":"x\ry\u0007"})",
     "\n\na" + kFffd + "[2Jb[u]1 说：\nx" + kFffd + "y" + kFffd + "\n"},
    {"c1InNickname", R"({"stype":"newjoin","arrayUser":[{"fd":1,"nickname":"a\u009bb","uuid":"\u007f"}]})",
     "\n\n客户上线：a" + kFffd + "b[1:" + kFffd + "] 。\n"},
    {"escapeInUnknownRawText", "{\"stype\":\"x\"}\x1b]0;title\x07",
     "\n\n未处理：\n{\"stype\":\"x\"}" + kFffd + "]0;title" + kFffd + "\n"},
    {"nulInMessage", R"({"stype":"Hi~","fd":1,"uuid":"u","message":"a\u0000b"})",
     "\n\nfd:1,uuid:u\na" + kFffd + "b\n"},
};

// Only a parsed object whose stype is refused counts; the word in a message, in a sender name, as
// a bare string or in cut-short JSON does not.
TEST(ReceivedFrameText, RefusalsAreRecognisedByTheirKindOnly)
{
    const std::pair<std::string, std::string> rows[] = {
        {R"({"stype":"refused","reason":"password","message":"m"})", "password"},
        {R"({"stype":"refused"})", ""},
        {R"({"stype":"message","message":"\"refused\""})", "-"},
        {R"({"stype":"message","form":"refused","message":"x"})", "-"},
        {R"("refused")", "-"},
        {R"({"stype":"refused",)", "-"},
    };
    for (const auto &row : rows) {
        // reason starts as "-" so an unchanged value shows: a "-" row must not be a refusal and
        // must leave reason as it was, while a refusal without a reason sets it to empty.
        std::string reason = "-";
        // refusal() takes an explicit size rather than reading to a NUL.
        const bool refused = FramePresenter::refusal(row.first.data(), row.first.size(), reason);
        EXPECT_EQ(refused, row.second != "-") << row.first;
        EXPECT_EQ(reason, row.second) << row.first;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ReceivedFrames, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case> &info) { return info.param.name; });

TEST(ReceivedFrameText, KeptTextTimeInTheLocalZone)
{
    // CST-8 is a POSIX zone eight hours ahead of UTC, so 20:00Z is shown as 04:00 on the following
    // day.
    setenv("TZ", "CST-8", 1);
    tzset();
    EXPECT_EQ(FramePresenter::present(R"({"stype":"message","form":"ann","message":"hi","time":"2026-12-18T20:00:00Z"})"),
              "\n\nann[]0 说（2026-12-19 04:00:00）：\nhi\n");
    // Restores UTC so tests run later in this process keep the zone the table expects.
    setenv("TZ", "UTC", 1);
    tzset();
}

TEST(ReceivedFrameText, StopsAtTheFirstZeroByte)
{
    // The array has a NUL right after the JSON, so the bytes behind it must be ignored; a null
    // frame prints nothing.
    const char frame[] = "{\"stype\":\"Hi~\",\"fd\":1,\"uuid\":\"u\",\"message\":\"m\"}\0garbage";
    EXPECT_EQ(FramePresenter::present(frame), "\n\nfd:1,uuid:u\nm\n");
    EXPECT_EQ(FramePresenter::present(nullptr), "");
}

} // namespace
