/*
 * Takes the password from the first line of the given file, or else from the environment value,
 * and checks it is at most kMaxLength bytes of valid UTF-8. A given file is used alone: an
 * unreadable file or empty first line fails even when the environment holds a password.
 */
#include "passwordsource.h"

#include <fstream>

#include "utf8check.h"

namespace {
bool usable(const std::string &line, std::string &error)
{
    if (line.size() > PasswordSource::kMaxLength) {
        error = "密码过长（最多1023字节）。";
        return false;
    }
    if (!Utf8Check::isValid(line)) {
        error = "密码含有非UTF-8字节。";
        return false;
    }
    return true;
}
} // namespace

bool PasswordSource::read(const char *file, const char *environment, std::string &password, std::string &error)
{
    password.clear();
    if (file != nullptr) {
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            error = "无法读取密码文件。";
            return false;
        }
        std::string line;
        std::getline(in, line);
        // Drops one trailing carriage return, so CRLF files give the same password.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty()) {
            error = "密码文件的第一行是空的。";
            return false;
        }
        if (!usable(line, error))
            return false;
        password = line;
        return true;
    }
    if (environment != nullptr && *environment != '\0') {
        const std::string value(environment);
        if (!usable(value, error))
            return false;
        password = value;
    }
    return true;
}
