#include "commandinterpreter.h"

#include <cstdio>

namespace {
bool startsWith(const std::string &word, const char *prefix)
{
    return word.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}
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
        const long index = found == std::string::npos ? -1 : long(found);
        // A nickname of fewer than two bytes cannot be addressed.
        if (index <= 4)
            return {Effect::Nothing, {}};
        m_request["to"] = word.substr(3, size_t(index) - 3);
        m_request["message"] = word.substr(size_t(index) + 1);
        return {Effect::Send, {request("to")}};
    }
    return {Effect::Send, {Frame{word, WS_KIND_TEXT}}};
}

bool CommandInterpreter::isExit(const std::string &word)
{
    return startsWith(word, "exit;");
}

bool CommandInterpreter::takesRestOfLine(const std::string &word)
{
    return startsWith(word, "toall;") || startsWith(word, "to:");
}

CommandInterpreter::Frame CommandInterpreter::greeting(int pid)
{
    char text[1024];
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
           "\texit;\t退出。\r\n";
}

CommandInterpreter::Frame CommandInterpreter::request(const char *stype)
{
    m_request["stype"] = stype;
    return Frame{m_request.toStyledString(), WS_KIND_TEXT};
}
