#ifndef COMPACTJSON_H
#define COMPACTJSON_H

#include <string>

#include <json/value.h>

// JSON as the server sends it: on one line, UTF-8 left as it is. Receivers
// accept any layout, and indentation or escapes only cost bytes.
class CompactJson
{
public:
    static std::string text(const Json::Value &value);
};

#endif // COMPACTJSON_H
