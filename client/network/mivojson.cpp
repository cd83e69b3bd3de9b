#include "mivojson.h"

#include <cstring>
#include <memory>

#include <json/reader.h>

#include "libwebsocket.h"

std::string MivoJson::request(const char *stype, std::initializer_list<Field> fields)
{
    Json::Value root(Json::objectValue);
    root["stype"] = stype;
    for (const Field &f : fields)
        root[f.first] = f.second;
    return root.toStyledString();
}

bool MivoJson::parse(const char *text, Json::Value &out)
{
    if (text == nullptr)
        return false;
    // A reader keeps state while parsing, so each thread has its own.
    static thread_local const std::unique_ptr<Json::CharReader> reader = [] {
        Json::CharReaderBuilder builder;
        builder["collectComments"] = false; // comment collection is quadratic
        builder["stackLimit"] = 200; // deeper input fails instead of exhausting the stack
        return std::unique_ptr<Json::CharReader>(builder.newCharReader());
    }();
    try {
        const size_t n = std::strlen(text);
        return reader->parse(text, text + n, &out, nullptr);
    } catch (const std::exception &) {
        return false; // nesting beyond the limit
    }
}

bool MivoJson::has(const Json::Value &object, const char *key)
{
    return object.isObject() && object.isMember(key) && !object[key].isNull();
}

std::string MivoJson::string(const Json::Value &object, const char *key)
{
    if (!object.isObject())
        return std::string();
    const Json::Value *v = object.find(key, key + std::strlen(key));
    return v != nullptr && v->isString() ? v->asString() : std::string();
}

int MivoJson::integer(const Json::Value &object, const char *key)
{
    if (!object.isObject())
        return 0;
    const Json::Value *v = object.find(key, key + std::strlen(key));
    return v != nullptr && v->isInt() ? v->asInt() : 0;
}

Json::Value MivoJson::array(const Json::Value &object, const char *key)
{
    if (!object.isObject())
        return Json::Value(Json::arrayValue);
    const Json::Value *v = object.find(key, key + std::strlen(key));
    return v != nullptr && v->isArray() ? *v : Json::Value(Json::arrayValue);
}

bool MivoJson::send(int fd, const std::string &text)
{
    if (fd < 0)
        return false;
    return webSocket_send(fd, text.data(), int(text.size()), 1, WS_KIND_TEXT) >= 0;
}
