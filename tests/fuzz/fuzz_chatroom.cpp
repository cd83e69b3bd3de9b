// The room's text-in path. Each input line is one step for one of eight
// connection slots, chosen by its first byte: with nothing after that byte the
// slot's connection closes (or opens, when it is closed); otherwise the rest of
// the line is received from the slot's connection, opened first if needed.
// Invariants: nothing is delivered to a connection that is not open; every
// delivered text is a JSON object with a string "stype"; as long as every
// received text was well-formed UTF-8, so is every delivered one (a client
// closes the connection on a text frame that is not).
// An input whose first line is "#accounts" runs the room with accounts: each
// join is answered at once, verified when its password is "pw", refused for
// any other password, and admitted unverified without one. No delivered text
// ever holds a password that was sent.
#include <array>
#include <cstdint>
#include <set>
#include <string>

#include <json/json.h>

#include "chatroom.h"
#include "fuzzcheck.h"

namespace {
void checkOutcome(const ChatRoom::Outcome &outcome, const std::set<int> &open, bool utf8In,
                  const std::string &input, const std::set<std::string> &passwords = {})
{
    for (const ChatRoom::Post &post : outcome.posts) {
        for (int connection : post.recipients)
            if (open.count(connection) == 0)
                FuzzCheck::fail("delivery to connection " + std::to_string(connection) + ", which is not open",
                                input);
        for (const std::shared_ptr<const std::string> &frame : post.message.render()) {
            if (!frame)
                FuzzCheck::fail("delivery without text", input);
            Json::Value message;
            Json::CharReaderBuilder builder;
            std::string errors;
            const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
            const std::string &text = *frame;
            if (!reader->parse(text.data(), text.data() + text.size(), &message, &errors)
                || !message.isObject() || !message["stype"].isString())
                FuzzCheck::fail("delivered text is not a JSON object with a string \"stype\": " + text, input);
            if (utf8In && !FuzzCheck::wellFormedUtf8(text))
                FuzzCheck::fail("delivered text is not UTF-8 though every input was", input);
            for (const std::string &password : passwords)
                if (text.find(password) != std::string::npos)
                    FuzzCheck::fail("a password was delivered: " + text, input);
        }
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string input(reinterpret_cast<const char *>(data), size);
    int uuidCount = 0;
    ChatRoom room([&uuidCount] { return "uuid-" + std::to_string(++uuidCount); });
    std::array<int, 8> slots{};
    std::set<int> open;
    bool utf8In = true;
    int lastFd = 0;
    const std::string kAccounts = "#accounts\n";
    const bool accounts = input.compare(0, kAccounts.size(), kAccounts) == 0;
    room.requireAdmission(accounts);
    // Long and odd enough to appear in no delivered text by chance.
    std::set<std::string> passwords;

    const auto openSlot = [&](int &slot) {
        slot = room.open();
        if (slot <= lastFd)
            FuzzCheck::fail("connection number " + std::to_string(slot) + " not above "
                                + std::to_string(lastFd), input);
        lastFd = slot;
        open.insert(slot);
    };

    for (size_t start = accounts ? kAccounts.size() : 0; start < input.size();) {
        size_t end = input.find('\n', start);
        if (end == std::string::npos)
            end = input.size();
        int &slot = slots[static_cast<unsigned char>(input[start]) % slots.size()];
        const std::string text = input.substr(start + 1, end - start - 1);
        start = end + 1;

        if (text.empty() && slot != 0) {
            open.erase(slot);
            const ChatRoom::Outcome outcome = room.close(slot);
            slot = 0;
            checkOutcome(outcome, open, utf8In, input);
            continue;
        }
        if (slot == 0)
            openSlot(slot);
        if (text.empty())
            continue;
        utf8In = utf8In && FuzzCheck::wellFormedUtf8(text);
        ChatRoom::Outcome outcome = room.receive(slot, text);
        if (!outcome.admission.pending) {
            checkOutcome(outcome, open, utf8In, input, passwords);
            continue;
        }
        if (!accounts)
            FuzzCheck::fail("a join waits for admission in a room without accounts", input);
        if (!outcome.posts.empty())
            FuzzCheck::fail("a join waiting for admission delivered something", input);
        const ChatRoom::JoinRequest &join = outcome.admission;
        if (join.hasPassword && join.password.size() >= 12)
            passwords.insert(join.password);
        if (!join.hasPassword)
            checkOutcome(room.admit(slot, join.nickname, false), open, utf8In, input, passwords);
        else if (join.password == "pw")
            checkOutcome(room.admit(slot, join.nickname, true), open, utf8In, input, passwords);
        else
            checkOutcome(room.refuse(slot, "password", "wrong"), open, utf8In, input, passwords);
    }
    if (room.openCount() != open.size())
        FuzzCheck::fail("the room counts " + std::to_string(room.openCount()) + " open connections, not "
                            + std::to_string(open.size()), input);
    return 0;
}
