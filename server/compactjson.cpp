/*
 * Turns a JSON value into compact one-line text with a single writer configuration built once.
 */
#include "compactjson.h"

#include <json/writer.h>

std::string CompactJson::text(const Json::Value &value)
{
    static const Json::StreamWriterBuilder builder = [] {
        Json::StreamWriterBuilder b;
        b.settings_["indentation"] = "";
        b.settings_["emitUTF8"] = true;
        return b;
    }();
    return Json::writeString(builder, value);
}
