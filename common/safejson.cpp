/*
 * Wraps jsoncpp so that failures come back as return values. parse uses one reader per thread,
 * with comment collection off and a depth limit, and turns exceptions into false. Every accessor
 * goes through member(), which first checks that the value is an object. The accessors then check
 * the member's type and fall back to 0, an empty string or an empty array.
 */
#include "safejson.h"

#include <cstring>
#include <exception>
#include <memory>

#include <json/reader.h>

bool SafeJson::parse(const char *text, std::size_t size, Json::Value &out)
{
    if (text == nullptr)
        return false;
    // A reader keeps state while parsing, so each thread has its own.
    static thread_local const std::unique_ptr<Json::CharReader> reader = [] {
        Json::CharReaderBuilder builder;
        builder["collectComments"] = false; // collecting comments is quadratic
        builder["stackLimit"] = kMaxDepth;
        return std::unique_ptr<Json::CharReader>(builder.newCharReader());
    }();
    try {
        // The explicit end means the text needs no terminating null. Passing null instead of an
        // error string means no messages are collected.
        return reader->parse(text, text + size, &out, nullptr);
    } catch (const std::exception &) {
        return false; // nesting beyond the limit
    }
}

const Json::Value *SafeJson::member(const Json::Value &object, const char *key)
{
    if (!object.isObject())
        return nullptr;
    // find returns null for a missing key and adds nothing to the object.
    return object.find(key, key + std::strlen(key));
}

bool SafeJson::has(const Json::Value &object, const char *key)
{
    const Json::Value *v = member(object, key);
    return v != nullptr && !v->isNull();
}

std::string SafeJson::string(const Json::Value &object, const char *key)
{
    const Json::Value *v = member(object, key);
    return v != nullptr && v->isString() ? v->asString() : std::string();
}

int SafeJson::integer(const Json::Value &object, const char *key)
{
    const Json::Value *v = member(object, key);
    // isInt is false for values beyond int's range, so asInt cannot throw.
    return v != nullptr && v->isInt() ? v->asInt() : 0;
}

const Json::Value &SafeJson::array(const Json::Value &object, const char *key)
{
    // The array is static, so the returned reference stays valid after the call.
    static const Json::Value none(Json::arrayValue);
    const Json::Value *v = member(object, key);
    return v != nullptr && v->isArray() ? *v : none;
}
