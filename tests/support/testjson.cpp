/*
 * Parses text with a jsoncpp reader; a parse error fails the test, showing the text, and the value
 * is returned regardless.
 */
#include "testjson.h"

#include <memory>

#include <gtest/gtest.h>

Json::Value parseJson(const std::string &text)
{
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << text;
    return value;
}
