#ifndef TESTS_SUPPORT_TESTJSON_H
#define TESTS_SUPPORT_TESTJSON_H

#include <string>

#include <json/json.h>

// Parses `text`; a parse error fails the running test.
Json::Value parseJson(const std::string &text);

#endif // TESTS_SUPPORT_TESTJSON_H
