/*
 * Builds client requests as styled JSON text, parses incoming text through SafeJson, and sends
 * text frames through the websocket library.
 */
#include "mivojson.h"

#include <cstring>

#include "libwebsocket.h"
#include "safejson.h"

std::string MivoJson::request(const char *stype, std::initializer_list<Field> fields)
{
    Json::Value root(Json::objectValue);
    // stype is written first, so a field that is also named "stype" overwrites it.
    root["stype"] = stype;
    for (const Field &f : fields)
        root[f.first] = f.second;
    return root.toStyledString();
}

bool MivoJson::parse(const char *text, Json::Value &out)
{
    return text != nullptr && SafeJson::parse(text, std::strlen(text), out);
}

bool MivoJson::send(int fd, const std::string &text)
{
    // A negative descriptor means there is no connection: the result is false and the library is
    // never called.
    if (fd < 0)
        return false;
    return webSocket_send(fd, text.data(), int(text.size()), 1, WS_KIND_TEXT) >= 0;
}
