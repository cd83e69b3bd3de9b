#ifndef MIVOJSON_H
#define MIVOJSON_H

#include <initializer_list>
#include <string>
#include <utility>

#include <json/value.h>

// The client's requests and how they are sent; server messages are read
// with SafeJson.
class MivoJson
{
public:
    using Field = std::pair<const char *, Json::Value>;

    // The styled text of {"stype": stype, fields...}.
    static std::string request(const char *stype, std::initializer_list<Field> fields = {});

    // Parses zero-terminated text (SafeJson); false on invalid JSON.
    static bool parse(const char *text, Json::Value &out);

    // Sends text as one text frame when fd is 0 or more; true when the library took it.
    static bool send(int fd, const std::string &text);
};

#endif // MIVOJSON_H
