#ifndef MIVOJSON_H
#define MIVOJSON_H

#include <initializer_list>
#include <string>
#include <utility>

#include <json/value.h>

// Building requests and reading server messages without ever throwing:
// jsoncpp raises on deep nesting and on type mismatches, so every read
// checks the type first and a missing or mistyped key reads as 0 or "".
class MivoJson
{
public:
    using Field = std::pair<const char *, std::string>;

    // The styled text of {"stype": stype, fields...}.
    static std::string request(const char *stype, std::initializer_list<Field> fields = {});

    // Parses zero-terminated text; false on invalid JSON (nothing thrown).
    static bool parse(const char *text, Json::Value &out);

    static bool has(const Json::Value &object, const char *key);
    static std::string string(const Json::Value &object, const char *key);
    static int integer(const Json::Value &object, const char *key);
    // The array under key, or an empty array.
    static Json::Value array(const Json::Value &object, const char *key);

    // Sends text as one text frame when fd is 0 or more; true when the library took it.
    static bool send(int fd, const std::string &text);
};

#endif // MIVOJSON_H
