/*
 * Scans argv once, left to right. Before "--", a word beginning with "-" is an option: "--" and
 * --password-file let the scan go on, and any other option ends it at once with its action. Other
 * words fill the address, then the nickname.
 */
#include "consolearguments.h"

#include <cstring>

ConsoleArguments ConsoleArguments::parse(int argc, const char *const argv[])
{
    ConsoleArguments result;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const char *word = argv[i];
        // A lone "-" also begins with '-' and is a usage error.
        if (!optionsEnded && word[0] == '-') {
            if (std::strcmp(word, "--") == 0) {
                optionsEnded = true;
                continue;
            }
            if (std::strcmp(word, "--password-file") == 0) {
                if (i + 1 < argc) {
                    result.m_passwordFile = argv[++i];
                    continue;
                }
                result.m_action = Action::UsageError;
                result.m_unknownOption = word;
                result.m_missingValue = true;
                return result;
            }
            if (std::strcmp(word, "--help") == 0 || std::strcmp(word, "-h") == 0) {
                result.m_action = Action::Help;
            } else if (std::strcmp(word, "--version") == 0) {
                result.m_action = Action::Version;
            } else {
                result.m_action = Action::UsageError;
                result.m_unknownOption = word;
            }
            return result;
        }
        // Words past the nickname are skipped, but the scan goes on, so a later option still
        // counts.
        if (result.m_address == nullptr)
            result.m_address = word;
        else if (result.m_nickname == nullptr)
            result.m_nickname = word;
    }
    return result;
}
