/*
 * Tests the account layer: parsing and reloading the password file, the gate that admits, checks
 * or refuses a join, the password checker's verdicts, delays and bound, and how the chat room
 * carries the verified mark. Every case compares against one cached hash of a fixed password.
 * Files go under the test temp directory with a process-id suffix and are swapped in by rename.
 * Gate cases write a one-account file and reload it before deciding. Room cases drive ChatRoom
 * through open, receive, admit, refuse and close and gather the frames each outcome yields.
 */
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>
#include <json/json.h>

#include "accountgate.h"
#include "chatroom.h"
#include "outcomeframes.h"
#include "passwordchecker.h"
#include "passwordfile.h"
#include "passwordfileeditor.h"
#include "testjson.h"

namespace {

// Made once: each hash costs a tenth of a second.
const std::string &aliceHash()
{
    // As a function-local static this is built on the first call, so H and every case below share
    // the one string.
    static const std::string hash = PasswordFileEditor::hash("alice's secret");
    return hash;
}

std::string temporaryPath(const std::string &stem)
{
    // The process id keeps parallel test processes apart; for example stem "gate" in process 4242
    // gives the temp directory plus "gate.4242".
    return ::testing::TempDir() + stem + "." + std::to_string(::getpid());
}

void writeFile(const std::string &path, const std::string &text)
{
    // Replaced as chat_passwd does, so the change is a new file.
    const std::string temporary = path + ".new";
    // The unnamed ofstream is flushed and closed at the end of this statement, before rename moves
    // the file.
    std::ofstream(temporary, std::ios::binary) << text;
    // An ASSERT in a void helper returns only from the helper; the calling test goes on after the
    // failure is recorded.
    ASSERT_EQ(std::rename(temporary.c_str(), path.c_str()), 0);
}

// --- the file ---------------------------------------------------------------

struct ParseCase
{
    std::string name;
    std::string text;
    // Expected account names, sorted, since the test sorts what the table yields before comparing.
    std::vector<std::string> names;
    std::vector<std::string> problems; // the start of each report, in order
};

// Lets gtest name a case by its name field rather than dumping the case's bytes.
void PrintTo(const ParseCase &c, std::ostream *os)
{
    *os << c.name;
}

class PasswordFileParsing : public testing::TestWithParam<ParseCase>
{
};

TEST_P(PasswordFileParsing, ReadsTheGoodLinesAndReportsTheRest)
{
    const ParseCase &c = GetParam();
    std::vector<std::string> problems;
    // Good lines go into the returned table and each bad line adds one report to problems.
    const PasswordFile::Table table = PasswordFile::parse(c.text, problems);
    std::vector<std::string> names;
    for (const auto &entry : table) {
        names.push_back(entry.first);
        // Every good line in the cases holds H, so each hash that was read must equal it.
        EXPECT_EQ(entry.second, aliceHash()) << entry.first;
    }
    // Sorted so the comparison does not depend on the table's iteration order.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.names);
    // The counts are asserted first, so the indexed loop below cannot run past either list; the
    // first report is printed to explain a mismatch.
    ASSERT_EQ(problems.size(), c.problems.size()) << (problems.empty() ? "" : problems[0]);
    for (std::size_t i = 0; i < problems.size(); ++i)
        EXPECT_EQ(problems[i].rfind(c.problems[i], 0), 0u) << problems[i];
}

// Set at namespace scope, so the hash is made during static initialisation, before any test runs.
const std::string H = aliceHash();

// Line numbers count comments and blank lines: in the second case "# accounts" and the empty line
// are skipped, the CRLF line is read, the whitespace-only fourth line is reported as having no
// ':', and the final line is read without a newline. A duplicate keeps its first entry and reports
// the second, 257 characters exceed the 256 allowed for a name, and a blank after the hash rejects
// the line.
INSTANTIATE_TEST_SUITE_P(
    Lines, PasswordFileParsing,
    testing::Values(
        ParseCase{"good", "alice:" + H + "\nbob:" + H + "\n", {"alice", "bob"}, {}},
        ParseCase{"no_final_newline_crlf_comments_blanks",
                  "# accounts\n\nalice:" + H + "\r\n   \nbob:" + H, {"alice", "bob"}, {"line 4: no ':'"}},
        ParseCase{"name_may_hold_colons_and_spaces", "a:b c:" + H + "\n", {"a:b c"}, {}},
        ParseCase{"malformed_lines_skipped_with_their_numbers",
                  "alice:" + H + "\nno colon here\n:" + H + "\nbob:plaintext\nbob:\ncarol:" + H + "\n",
                  {"alice", "carol"},
                  {"line 2: no ':'", "line 3: empty name", "line 4:", "line 5:"}},
        ParseCase{"duplicate_keeps_the_first", "alice:" + H + "\nalice:$argon2id$other\n", {"alice"},
                  {"line 2:"}},
        ParseCase{"name_too_long", std::string(257, 'n') + ":" + H + "\n", {}, {"line 1: name over 256"}},
        ParseCase{"hash_with_a_blank_in_it", "alice:" + H + " \n", {}, {"line 1:"}},
        ParseCase{"empty_file", "", {}, {}}),
    [](const testing::TestParamInfo<ParseCase> &info) { return info.param.name; });

TEST(PasswordFileReload, FollowsTheFileAndKeepsTheLastGoodTableWhenItGoes)
{
    const std::string path = temporaryPath("accounts");
    // Removed first, so a file left by an earlier run cannot make the first reload succeed.
    std::remove(path.c_str());
    PasswordFile file(path);
    std::string hash;

    // Missing: reported, nobody reserved yet.
    PasswordFile::Report report = file.reload();
    EXPECT_FALSE(report.read);
    // The error text must name the path that could not be read.
    EXPECT_NE(report.error.find(path), std::string::npos);
    EXPECT_FALSE(file.lookup("alice", hash));

    writeFile(path, "alice:" + H + "\n");
    // Written before any successful reload, the file shows as changed.
    EXPECT_TRUE(file.changedOnDisk());
    report = file.reload();
    EXPECT_TRUE(report.read);
    EXPECT_EQ(report.accounts, 1u);
    // A reload clears the changed flag until the file is replaced again.
    EXPECT_FALSE(file.changedOnDisk());
    ASSERT_TRUE(file.lookup("alice", hash));
    EXPECT_EQ(hash, H);

    // A change: alice goes, bob comes, a bad line is reported.
    writeFile(path, "bob:" + H + "\nbroken\n");
    EXPECT_TRUE(file.changedOnDisk());
    // A reload replaces the whole table: alice, absent from the new text, is gone, and the line
    // "broken" is the one problem reported.
    report = file.reload();
    EXPECT_EQ(report.accounts, 1u);
    EXPECT_EQ(report.problems.size(), 1u);
    EXPECT_FALSE(file.lookup("alice", hash));
    EXPECT_TRUE(file.lookup("bob", hash));

    // Gone: the accounts read last stay, so nobody's name is opened to all.
    std::remove(path.c_str());
    // The vanished file counts as a change once; after the failed reload, bob's entry from the
    // last good read is still found.
    EXPECT_TRUE(file.changedOnDisk());
    EXPECT_FALSE(file.reload().read);
    EXPECT_TRUE(file.lookup("bob", hash));
    EXPECT_FALSE(file.changedOnDisk()) << "a missing file is reported once, not at every look";
}

// --- the gate ---------------------------------------------------------------

struct GateCase
{
    std::string name;
    bool accountsOnly;
    bool allowPlain;
    // Attempt fields, as the case names show: the nickname, whether a password came, and whether
    // it came in clear from afar.
    AccountGate::Attempt attempt;
    AccountGate::Decision::Kind kind;
    // The refusal code expected; empty for every admit and check case.
    std::string reason;
};

void PrintTo(const GateCase &c, std::ostream *os)
{
    *os << c.name;
}

class GateDeciding : public testing::TestWithParam<GateCase>
{
};

TEST_P(GateDeciding, Decides)
{
    const GateCase &c = GetParam();
    const std::string path = temporaryPath("gate");
    writeFile(path, "alice:" + H + "\n");
    AccountGate::Settings settings;
    settings.path = path;
    settings.accountsOnly = c.accountsOnly;
    settings.allowPlainPasswords = c.allowPlain;
    // Log lines are dropped; reload must succeed, since every case relies on alice being reserved.
    AccountGate gate(settings, [](const std::string &) {});
    ASSERT_TRUE(gate.reload());
    const AccountGate::Decision decision = gate.decide(c.attempt);
    EXPECT_EQ(decision.kind, c.kind);
    EXPECT_EQ(decision.reason, c.reason);
    if (c.kind == AccountGate::Decision::Kind::Check) {
        // A check carries the stored hash for the password to be verified against.
        EXPECT_EQ(decision.hash, H);
    }
    if (c.kind == AccountGate::Decision::Kind::Refuse) {
        // Every refusal carries a message for the asker.
        EXPECT_FALSE(decision.message.empty());
    }
}

using Kind = AccountGate::Decision::Kind;

// A reserved name needs a password and is checked against its hash; a free name is admitted with
// or without one unless accounts_only is set; names match case-sensitively, so "Alice" is free.
// Any password sent in clear from afar is refused with tls_required, reserved name or not, unless
// plain passwords are allowed; with no password the clear connection does not matter.
INSTANTIATE_TEST_SUITE_P(
    Joins, GateDeciding,
    testing::Values(GateCase{"reserved_with_password", false, false, {"alice", true, false}, Kind::Check, ""},
                    GateCase{"reserved_without_password", false, false, {"alice", false, false}, Kind::Refuse, "password"},
                    GateCase{"free_name", false, false, {"bob", false, false}, Kind::Admit, ""},
                    GateCase{"free_name_with_a_password", false, false, {"bob", true, false}, Kind::Admit, ""},
                    GateCase{"free_name_accounts_only", true, false, {"bob", false, false}, Kind::Refuse, "accounts_only"},
                    GateCase{"reserved_accounts_only", true, false, {"alice", true, false}, Kind::Check, ""},
                    GateCase{"names_are_exact", false, false, {"Alice", false, false}, Kind::Admit, ""},
                    GateCase{"password_in_clear_from_afar", false, false, {"alice", true, true}, Kind::Refuse, "tls_required"},
                    GateCase{"any_password_in_clear_from_afar", false, false, {"bob", true, true}, Kind::Refuse, "tls_required"},
                    GateCase{"no_password_in_clear_from_afar", false, false, {"bob", false, true}, Kind::Admit, ""},
                    GateCase{"plain_allowed", false, true, {"alice", true, true}, Kind::Check, ""}),
    [](const testing::TestParamInfo<GateCase> &info) { return info.param.name; });

// --- the checks -------------------------------------------------------------

PasswordChecker::Verdict checkNow(PasswordChecker &checker, const std::string &name, const std::string &address,
                                  const std::string &hash, const std::string &password)
{
    // The verdict arrives only through the callback; the promise and future turn check into a call
    // that waits for it, and get blocks for good if the callback never fires.
    std::promise<PasswordChecker::Verdict> verdict;
    std::future<PasswordChecker::Verdict> result = verdict.get_future();
    checker.check(name, address, hash, password, [&verdict](PasswordChecker::Verdict v) { verdict.set_value(v); });
    return result.get();
}

TEST(PasswordChecks, RightWrongAndUnusableHashes)
{
    // Default settings and no log callback.
    PasswordChecker checker(PasswordChecker::Settings{}, nullptr);
    using V = PasswordChecker::Verdict;
    EXPECT_EQ(checkNow(checker, "alice", "10.0.0.1", H, "alice's secret"), V::Verified);
    EXPECT_EQ(checkNow(checker, "alice", "10.0.0.2", H, "alice's secreT"), V::Wrong);
    EXPECT_EQ(checkNow(checker, "alice", "10.0.0.3", H, ""), V::Wrong);
    // Sixteen bytes: the right password followed by a NUL and 'x'; Wrong shows the whole length
    // counts and the text is not cut at the NUL.
    EXPECT_EQ(checkNow(checker, "alice", "10.0.0.4", H, std::string("alice's secret\0x", 16)), V::Wrong);
    // A hash that cannot be used yields Wrong rather than another verdict.
    EXPECT_EQ(checkNow(checker, "bob", "10.0.0.5", "$argon2id$v=19$m=1,t=1,p=1$broken", "x"), V::Wrong);
    // Nothing waits once every callback above has fired.
    EXPECT_EQ(checker.pending(), 0u);
}

TEST(PasswordChecks, FailuresSlowTheNameAndTheAddressExponentially)
{
    PasswordChecker::Settings settings;
    settings.firstDelay = std::chrono::milliseconds(1);
    settings.maxDelay = std::chrono::milliseconds(8);
    std::vector<std::string> logged;
    // Each failure log line is kept for the checks on content below.
    PasswordChecker checker(settings, [&logged](const std::string &line) { logged.push_back(line); });
    using ms = std::chrono::milliseconds;

    // Each failure doubles the delay from firstDelay up to maxDelay: 1, 2, 4, 8 ms, then 8 again
    // on the fifth failure.
    const std::vector<ms> expected = {ms(1), ms(2), ms(4), ms(8), ms(8)};
    for (const ms &delay : expected) {
        checkNow(checker, "alice", "10.0.0.1", H, "guess");
        EXPECT_EQ(checker.delayFor("alice", "10.0.0.9"), delay) << "the name, from any address";
        EXPECT_EQ(checker.delayFor("zed", "10.0.0.1"), delay) << "the address, for any name";
        EXPECT_EQ(checker.delayFor("zed", "10.0.0.9"), ms(0)) << "others are not slowed";
    }
    // One log line per failed check.
    ASSERT_EQ(logged.size(), expected.size());
    // The last line names the user and the address and counts five failures in a row.
    EXPECT_NE(logged.back().find("\"alice\" from 10.0.0.1 (5 in a row)"), std::string::npos) << logged.back();
    for (const std::string &line : logged)
        EXPECT_EQ(line.find("guess"), std::string::npos) << "a password in the log: " << line;

    // The owner getting in clears the name's and the address's record.
    EXPECT_EQ(checkNow(checker, "alice", "10.0.0.1", H, "alice's secret"), PasswordChecker::Verdict::Verified);
    EXPECT_EQ(checker.delayFor("alice", "10.0.0.1"), ms(0));
}

TEST(PasswordChecks, MoreThanTheBoundWaitingAreBusy)
{
    PasswordChecker::Settings settings;
    settings.maxPending = 1;
    // An hour-long delay keeps the second check waiting for the rest of the test.
    settings.firstDelay = std::chrono::hours(1);
    settings.maxDelay = std::chrono::hours(1);
    PasswordChecker checker(settings, nullptr);
    // This failure arms the hour's delay for alice and her address.
    checkNow(checker, "alice", "10.0.0.1", H, "guess");
    // The next attempt for alice now waits an hour, holding the only place.
    bool answered = false;
    checker.check("alice", "10.0.0.1", H, "again", [&answered](PasswordChecker::Verdict) { answered = true; });
    // The delayed check takes the one place allowed by maxPending.
    EXPECT_EQ(checker.pending(), 1u);
    // With the place taken, bob's check is answered Busy at once and takes no place, so pending
    // stays 1.
    EXPECT_EQ(checkNow(checker, "bob", "10.0.0.2", H, "x"), PasswordChecker::Verdict::Busy);
    EXPECT_EQ(checker.pending(), 1u);
    // The delayed callback has not run and will not run before the checker is destroyed.
    EXPECT_FALSE(answered);
    // Going away with a check still waiting neither hangs nor answers it.
}

// --- the room ---------------------------------------------------------------

// Every user entry and sender named in `message`, with its verified mark.
void collectMarks(const Json::Value &message, std::map<std::string, bool> &marks)
{
    // Keys join the frame's stype to the user, as in "onlineClients:bob"; comparing with true
    // counts only a JSON true, so a missing member records false.
    for (const auto &user : message["arrayUser"])
        marks[message["stype"].asString() + ":" + user["nickname"].asString()] = user["verified"] == true;
    // Message frames name their sender in "form", not in arrayUser.
    if (message["stype"] == "message")
        marks["message:" + message["form"].asString()] = message["verified"] == true;
}

TEST(RoomAdmission, JoinWaitsForTheGateAndTheMarkTravelsEverywhere)
{
    // The id generator counts through a shared int, so each call yields a new "uuid-N".
    auto next = std::make_shared<int>(0);
    ChatRoom room([next] { return "uuid-" + std::to_string(++*next); });
    // With admission required, a join waits for admit or refuse instead of taking effect.
    room.requireAdmission(true);
    const int alice = room.open(), bob = room.open(), lurker = room.open();

    // A join only asks; nothing is sent until it is answered.
    ChatRoom::Outcome asked = room.receive(alice, R"({"stype":"join","message":"alice","password":"pw"})");
    EXPECT_TRUE(asked.admission.pending);
    EXPECT_EQ(asked.admission.nickname, "alice");
    EXPECT_TRUE(asked.admission.hasPassword);
    EXPECT_EQ(asked.admission.password, "pw");
    EXPECT_TRUE(asked.posts.empty());
    EXPECT_FALSE(room.isOnline(alice));
    // A password that is not a string makes the join ignored rather than pending.
    EXPECT_FALSE(room.receive(alice, R"({"stype":"join","message":"alice","password":7})").ignored.empty());
    // A join with no password member is pending without one.
    EXPECT_FALSE(room.receive(bob, R"({"stype":"join","message":"bob"})").admission.hasPassword);

    // bob is admitted unverified and alice verified, so the frames below carry both marks.
    room.admit(bob, "bob", false);
    std::map<std::string, bool> marks;
    ChatRoom::Outcome joined = room.admit(alice, "alice", true);
    EXPECT_TRUE(joined.joined.verified) << "other nodes learn the mark with the presence";
    for (const Sent &d : frames(joined))
        collectMarks(d.message, marks);
    // Both users list and post, so each mark shows in onlineClients and message frames.
    for (const char *request : {R"({"stype":"getusers"})", R"({"stype":"toall","message":"hi"})"}) {
        for (const Sent &d : frames(room.receive(alice, request)))
            collectMarks(d.message, marks);
        for (const Sent &d : frames(room.receive(bob, request)))
            collectMarks(d.message, marks);
    }
    // Closing alice yields dropline frames, which still carry her mark.
    for (const Sent &d : frames(room.close(alice)))
        collectMarks(d.message, marks);
    // Later frames overwrite earlier ones under the same key, so each key must hold one consistent
    // mark throughout.
    const std::map<std::string, bool> expected = {
        {"newjoin:alice", true},       {"onlineClients:alice", true}, {"onlineClients:bob", false},
        {"message:alice", true},       {"message:bob", false},        {"dropline:alice", true},
    };
    EXPECT_EQ(marks, expected);

    // Who is online is for those who joined.
    const std::vector<Sent> listed = frames(room.receive(lurker, R"({"stype":"getusers"})"));
    // The lurker never joined, so it gets one frame with an empty user list.
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].message, parseJson(R"({"stype":"onlineClients","arrayUser":[]})"));
}

TEST(RoomAdmission, GroupRoomTextsCarryTheMark)
{
    ChatRoom room([] { static int n = 0; return "g" + std::to_string(++n); });
    room.requireAdmission(true);
    const int alice = room.open(), bob = room.open();
    room.admit(alice, "alice", true);
    room.admit(bob, "bob", false);
    std::map<std::string, bool> marks;
    for (const int who : {alice, bob}) {
        // Both enter room "r" so each receives the other's room texts.
        for (const Sent &d : frames(room.receive(who, R"({"stype":"enter","room":"r"})")))
            collectMarks(d.message, marks);
    }
    for (const int who : {alice, bob}) {
        const std::string text = who == alice ? "from alice" : "from bob";
        // Only roommsg frames are recorded here.
        for (const Sent &d : frames(room.receive(who, R"({"stype":"toroom","room":"r","message":")" + text + R"("})"))) {
            if (d.message["stype"] == "roommsg")
                marks["roommsg:" + d.message["form"].asString()] = d.message["verified"] == true;
        }
    }
    EXPECT_EQ(marks["roommsg:alice"], true);
    // count is checked before operator[], which would insert false for a missing key and hide that
    // bob's text never came.
    EXPECT_EQ(marks.count("roommsg:bob"), 1u);
    EXPECT_EQ(marks["roommsg:bob"], false);
}

TEST(RoomAdmission, RefusalGoesToTheAskerAloneAndLeavesItAsItWas)
{
    ChatRoom room([] { static int n = 0; return "u" + std::to_string(++n); });
    room.requireAdmission(true);
    const int bob = room.open(), carol = room.open();
    room.admit(bob, "bob", false);
    room.admit(carol, "carol", false);
    // The refusal goes as one refused frame to carol, with the given reason and text, and nothing
    // to bob.
    const std::vector<Sent> sent = frames(room.refuse(carol, "password", "wrong"));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].connection, carol);
    EXPECT_EQ(sent[0].message, parseJson(R"({"stype":"refused","reason":"password","message":"wrong"})"));
    // Still online under its old name.
    const std::vector<Sent> listed = frames(room.receive(bob, R"({"stype":"getusers"})"));
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].message["arrayUser"][0]["nickname"], "carol");
}

TEST(RoomAdmission, RemoteVerifiedMarkIsShownAndItsChangeIsNews)
{
    // Without requireAdmission, a join takes effect at once.
    ChatRoom room([] { return std::string("local"); });
    const int local = room.open();
    room.receive(local, R"({"stype":"join","message":"bob"})");
    ChatRoom::Presence remote{7, "remote-1", "alice", 1, "n2", true, {}};
    std::vector<Sent> sent = frames(room.joinRemote(remote));
    ASSERT_EQ(sent.size(), 1u);
    // The remote user's entry shows the verified mark.
    EXPECT_EQ(sent[0].message["arrayUser"][0]["verified"], true);
    EXPECT_TRUE(frames(room.joinRemote(remote)).empty()) << "a repeat is no news";
    remote.verified = false;
    sent = frames(room.joinRemote(remote));
    // A changed mark is sent as a drop followed by a fresh join, and the unverified entry omits
    // the verified member rather than setting it false.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].message["stype"], "dropline");
    EXPECT_FALSE(sent[1].message["arrayUser"][0].isMember("verified"));
}

} // namespace
