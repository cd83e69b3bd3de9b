#ifndef SAFEJSON_H
#define SAFEJSON_H

#include <cstddef>
#include <string>

#include <json/value.h>

// Reading JSON from the network without ever throwing: jsoncpp raises on deep
// nesting and on type mismatches, so parsing is bounded in depth and every
// accessor checks the type first; a missing or mistyped key reads as 0, ""
// or an empty array.
class SafeJson
{
public:
    // Deeper nesting fails the parse instead of exhausting the stack.
    static constexpr int kMaxDepth = 200;

    // Parses text[0..size); false on invalid JSON.
    static bool parse(const char *text, std::size_t size, Json::Value &out);

    // The member, or null when object is not an object or has no such key.
    static const Json::Value *member(const Json::Value &object, const char *key);
    // Present and not null.
    static bool has(const Json::Value &object, const char *key);
    static std::string string(const Json::Value &object, const char *key);
    // 0 unless the member is an integer within int's range.
    static int integer(const Json::Value &object, const char *key);
    static const Json::Value &array(const Json::Value &object, const char *key);
};

#endif // SAFEJSON_H
