#include "framepresenter.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string.h>

#include <json/value.h>

#include "peertext.h"
#include "safejson.h"

namespace {
std::string text(const Json::Value &object, const char *key)
{
    return PeerText::sanitize(SafeJson::string(object, key));
}

std::string number(const Json::Value &object, const char *key)
{
    return std::to_string(SafeJson::integer(object, key));
}

const Json::Value &users(const Json::Value &object)
{
    return SafeJson::array(object, "arrayUser");
}

// A number or a text, as the peer sent it.
std::string scalar(const Json::Value &object, const char *key)
{
    const Json::Value *v = SafeJson::member(object, key);
    if (v != nullptr && v->isIntegral())
        return v->isInt64() ? std::to_string(v->asInt64()) : std::to_string(v->asUInt64());
    return text(object, key);
}

// A text kept while we were away carries the server's receive time in UTC
// (2026-12-18T13:20:00.042Z); it is shown in local time, " (when)".
std::string receivedAt(const Json::Value &object)
{
    const std::string at = SafeJson::string(object, "time");
    if (at.empty())
        return std::string();
    std::tm parts{};
    char zone = 0;
    int consumed = 0;
    if (std::sscanf(at.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &parts.tm_year, &parts.tm_mon, &parts.tm_mday,
                    &parts.tm_hour, &parts.tm_min, &parts.tm_sec, &consumed)
            == 6
        && consumed == 19) {
        std::size_t end = 19;
        if (end < at.size() && at[end] == '.') {
            ++end;
            while (end < at.size() && at[end] >= '0' && at[end] <= '9')
                ++end;
        }
        zone = end + 1 == at.size() ? at[end] : 0;
    }
    parts.tm_year -= 1900;
    parts.tm_mon -= 1;
    const std::time_t seconds = zone == 'Z' ? timegm(&parts) : -1;
    std::tm local{};
    char shown[32];
    if (seconds == -1 || localtime_r(&seconds, &local) == nullptr
        || std::strftime(shown, sizeof shown, "%Y-%m-%d %H:%M:%S", &local) == 0)
        return "（" + PeerText::sanitize(at) + "）";
    return std::string("（") + shown + "）";
}

// Behind the brackets, where no nickname can reach: a name may end in anything.
std::string verifiedMark(const Json::Value &object)
{
    const Json::Value *v = SafeJson::member(object, "verified");
    return v != nullptr && v->isBool() && v->asBool() ? " *" : "";
}

// nickname[fd:uuid], and the mark of a verified account
std::string user(const Json::Value &u)
{
    return text(u, "nickname") + "[" + number(u, "fd") + ":" + text(u, "uuid") + "]" + verifiedMark(u);
}

// The sender of a text: nickname[uuid]fd, and the mark of a verified account
std::string sender(const Json::Value &message)
{
    return text(message, "form") + "[" + text(message, "fuuid") + "]" + number(message, "ffd") + verifiedMark(message);
}

// 房间“name”
std::string room(const Json::Value &object)
{
    return "房间“" + text(object, "room") + "”";
}
} // namespace

std::string FramePresenter::present(const char *raw)
{
    if (raw == nullptr)
        return std::string();
    const size_t length = std::strlen(raw);
    Json::Value root;
    if (!SafeJson::parse(raw, length, root))
        return std::string();

    const Json::Value *kind = SafeJson::member(root, "stype");
    if (kind == nullptr || !kind->isString())
        return "无法解析数据！！！\n";
    const std::string stype = kind->asString();

    std::string out;
    if (stype == "Hi~") {
        out = "\n\nfd:" + number(root, "fd") + ",uuid:" + text(root, "uuid") + "\n"
              + text(root, "message") + "\n";
    } else if (stype == "onlineClients") {
        const Json::Value &list = users(root);
        out = "\n\n在线用户：" + std::to_string(list.size()) + "个\n";
        for (const Json::Value &u : list)
            out += "\t" + user(u) + "\n";
    } else if (stype == "newjoin") {
        for (const Json::Value &u : users(root))
            out += "\n\n客户上线：" + user(u) + " 。\n";
    } else if (stype == "dropline") {
        for (const Json::Value &u : users(root))
            out += "\n\n客户下线：" + user(u) + " 。\n";
    } else if (stype == "message") {
        out = "\n\n" + sender(root) + " 说" + receivedAt(root) + "：\n" + text(root, "message") + "\n";
    } else if (stype == "ack" && SafeJson::integer(root, "stored") == 1) {
        out = "\n\n已保存，对方上线后送达[" + scalar(root, "id") + "]\n";
    } else if (stype == "refused") {
        // One line: why the server did not let us join.
        out = "\n\n加入被拒绝[" + text(root, "reason") + "]：" + text(root, "message") + "\n";
    } else if (stype == "roommsg") {
        // The room and the sender head the block, so a room text is never taken for a private one.
        out = "\n\n" + room(root) + " " + sender(root) + " 说：\n" + text(root, "message") + "\n";
    } else if (stype == "roomMembers") {
        const Json::Value &list = users(root);
        out = "\n\n已进入" + room(root) + "，成员：" + std::to_string(list.size()) + "个\n";
        for (const Json::Value &u : list)
            out += "\t" + user(u) + "\n";
    } else if (stype == "roomjoin") {
        for (const Json::Value &u : users(root))
            out += "\n\n" + room(root) + "进入：" + user(u) + " 。\n";
    } else if (stype == "roomleave") {
        for (const Json::Value &u : users(root))
            out += "\n\n" + room(root) + "离开：" + user(u) + " 。\n";
    } else if (stype == "roomList") {
        const Json::Value &rooms = SafeJson::array(root, "arrayRoom");
        out = "\n\n房间：" + std::to_string(rooms.size()) + "个\n";
        for (const Json::Value &r : rooms)
            out += "\t" + text(r, "room") + "（" + number(r, "members") + "人）\n";
    } else if (stype == "ack") {
        // Confirmations of our own requests: one short line, never the raw text.
        out = "\n\n已送达" + number(root, "count") + "人[" + scalar(root, "id") + "]\n";
    } else {
        out = "\n\n未处理：\n" + PeerText::sanitize(std::string(raw, length)) + "\n";
    }
    return out;
}

bool FramePresenter::refusal(const char *raw, std::size_t length, std::string &reason)
{
    // Cheap test first: this runs for every frame on the library's thread.
    static const char kKind[] = "\"refused\"";
    if (raw == nullptr || memmem(raw, length, kKind, sizeof kKind - 1) == nullptr)
        return false;
    Json::Value root;
    if (!SafeJson::parse(raw, length, root))
        return false;
    const Json::Value *kind = SafeJson::member(root, "stype");
    if (kind == nullptr || !kind->isString() || kind->asString() != "refused")
        return false;
    reason = SafeJson::string(root, "reason");
    return true;
}
