/*
 * Maps each command word to an Outcome by testing prefixes in a fixed order. Most commands set
 * keys of the shared m_request object and serialize it through request, which stamps stype last
 * and returns a styled JSON text frame. Unknown words go out unchanged as plain text frames, and
 * exit; becomes a close frame carrying the word. Malformed to:, enter:, leave: and room: commands
 * return Nothing with a notice.
 */
#include "commandinterpreter.h"

#include <cstdio>

namespace {
bool startsWith(const std::string &word, const char *prefix)
{
    // A word shorter than the prefix compares unequal, so short words need no separate length
    // test.
    return word.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

bool isRoomName(const std::string &room)
{
    // The limit is in bytes: 22 three-byte characters make 66 bytes and are refused.
    return !room.empty() && room.size() <= CommandInterpreter::MAX_ROOM;
}

const char kRoomNotice[] = "未发送：房间名须为1到64字节，请写成 enter:房间; leave:房间; room:房间;内容\r\n";
} // namespace

CommandInterpreter::CommandInterpreter()
    : m_request(Json::objectValue)
{
}

CommandInterpreter::Outcome CommandInterpreter::interpret(const std::string &word)
{
    if (isExit(word))
        return {Effect::Exit, {Frame{word, WS_KIND_CLOSE}}};
    if (startsWith(word, "help;"))
        return {Effect::Help, {}};
    if (startsWith(word, "join:"))
        return {Effect::Join, {join(word.substr(5))}};
    if (startsWith(word, "getusers;"))
        return {Effect::Send, {request("getusers")}};
    if (startsWith(word, "toall;")) {
        m_request["message"] = word.substr(6);
        return {Effect::Send, {request("toall")}};
    }
    if (startsWith(word, "to:")) {
        m_request["stype"] = "to";
        const std::string::size_type found = word.find(';', 3);
        // "to:ab;hi" finds ';' at 5, so to is "ab" and message is "hi"; "to:a;hi" gives 4 and is
        // refused, and no ';' gives -1.
        const long index = found == std::string::npos ? -1 : long(found);
        // A nickname of fewer than two bytes cannot be addressed.
        if (index <= 4)
            return {Effect::Nothing, {}, "未发送：请写成 to:昵称;内容，昵称至少2字节。\r\n"};
        m_request["to"] = word.substr(3, size_t(index) - 3);
        m_request["message"] = word.substr(size_t(index) + 1);
        return {Effect::Send, {request("to")}};
    }
    if (startsWith(word, "enter:"))
        return membership(word, 6, "enter");
    if (startsWith(word, "leave:"))
        return membership(word, 6, "leave");
    if (startsWith(word, "rooms;"))
        return {Effect::Send, {request("rooms")}};
    if (startsWith(word, "room:")) {
        // The name ends at the first ";"; the text may hold more of them.
        const std::string::size_type end = word.find(';', 5);
        // "room:;hi" yields an empty name and is refused.
        if (end == std::string::npos || !isRoomName(word.substr(5, end - 5)))
            return {Effect::Nothing, {}, kRoomNotice};
        m_request["room"] = word.substr(5, end - 5);
        m_request["message"] = word.substr(end + 1);
        return {Effect::Send, {request("toroom")}};
    }
    return {Effect::Send, {Frame{word, WS_KIND_TEXT}}};
}

CommandInterpreter::Outcome CommandInterpreter::membership(const std::string &word, std::size_t prefix,
                                                           const char *stype)
{
    // Without a ';', find gives npos and the length still exceeds the rest, so "enter:lobby" takes
    // "lobby".
    const std::string room = word.substr(prefix, word.find(';', prefix) - prefix);
    if (!isRoomName(room))
        return {Effect::Nothing, {}, kRoomNotice};
    m_request["room"] = room;
    return {Effect::Send, {request(stype)}};
}

bool CommandInterpreter::isExit(const std::string &word)
{
    return startsWith(word, "exit;");
}

bool CommandInterpreter::takesRestOfLine(const std::string &word)
{
    // Room names may hold spaces too.
    return startsWith(word, "toall;") || startsWith(word, "to:") || startsWith(word, "enter:")
           || startsWith(word, "leave:") || startsWith(word, "room:");
}

CommandInterpreter::Frame CommandInterpreter::greeting(int pid)
{
    char text[1024];
    // snprintf truncates at the buffer's size, so the greeting can never overrun it.
    std::snprintf(text, sizeof text, "Say hi~ from client(%d)", pid);
    m_request["message"] = text;
    return request("hi~");
}

CommandInterpreter::Frame CommandInterpreter::join(const std::string &nickname)
{
    m_request["message"] = nickname;
    if (m_password.empty())
        return request("join");
    m_request["password"] = m_password;
    Frame frame = request("join");
    // Removed right after serializing, so only this one frame carries the password.
    m_request.removeMember("password");
    return frame;
}

const char *CommandInterpreter::helpText()
{
    return "\r\n输入：\r\n"
           "\thelp;\t显示帮助。\r\n"
           "\tjoin:昵称\t以当前名称登入。\r\n"
           "\ttoall;内容\t向所有在线用户发送。\r\n"
           "\tto:昵称;内容\t特定发送。\r\n"
           "\tgetusers;\t获取在线用户。\r\n"
           "\tenter:房间;\t进入房间（没有就新建）。\r\n"
           "\tleave:房间;\t离开房间。\r\n"
           "\troom:房间;内容\t在房间里发送。\r\n"
           "\trooms;\t列出房间和人数。\r\n"
           "\texit;\t退出。\r\n";
}

CommandInterpreter::Frame CommandInterpreter::request(const char *stype)
{
    m_request["stype"] = stype;
    // Serializes the whole object, so keys left by earlier commands go out too.
    return Frame{m_request.toStyledString(), WS_KIND_TEXT};
}
