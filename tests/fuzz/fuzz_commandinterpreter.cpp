// The console's standard input: split into words as the program reads them,
// each word interpreted in turn by one interpreter (requests share state).
// Invariant: every frame is either the word itself, sent as it is, or a JSON
// object with a string "stype".
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>

#include <json/json.h>

#include "commandinterpreter.h"
#include "fuzzcheck.h"
#include "wordreader.h"

namespace {
void checkFrame(const CommandInterpreter::Frame &frame, const std::string &word, const std::string &input)
{
    if (frame.bytes == word)
        return;
    Json::Value request;
    Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    const char *begin = frame.bytes.data();
    if (!reader->parse(begin, begin + frame.bytes.size(), &request, nullptr) || !request.isObject()
        || !request["stype"].isString())
        FuzzCheck::fail("frame for word \"" + word + "\" is neither the word nor a request: " + frame.bytes,
                        input);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string input(reinterpret_cast<const char *>(data), size);
    std::istringstream in(input);
    WordReader words(in);
    CommandInterpreter interpreter;
    std::string word;
    for (WordReader::Result result; (result = words.next(word)) != WordReader::Result::End;) {
        if (result == WordReader::Result::TooLong)
            continue;
        // A nickname from the command line goes through the same request builder.
        checkFrame(interpreter.join(word), word, input);
        const CommandInterpreter::Outcome outcome = interpreter.interpret(word);
        for (const CommandInterpreter::Frame &frame : outcome.frames)
            checkFrame(frame, word, input);
        if (outcome.effect == CommandInterpreter::Effect::Exit)
            break;
    }
    return 0;
}
