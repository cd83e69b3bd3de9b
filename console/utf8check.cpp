/*
 * Checks data and size, so embedded zero bytes count too.
 */
#include "utf8check.h"

#include "utf8.h"

bool Utf8Check::isValid(const std::string &bytes)
{
    return Utf8::isValid(bytes.data(), bytes.size());
}
