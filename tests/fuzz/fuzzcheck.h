#ifndef FUZZCHECK_H
#define FUZZCHECK_H

#include <string>

// The invariants the fuzz targets share. A broken invariant aborts, which
// libFuzzer records as a crash with its input and a corpus replay reports as
// a failed test.
class FuzzCheck
{
public:
    // Strict UTF-8: no overlong forms, surrogates or code points past U+10FFFF.
    static bool wellFormedUtf8(const std::string &text);

    // What in text could drive a terminal, or empty when nothing: a C0 control
    // other than tab, line feed and a carriage return ending a line; DEL; a C1
    // control, encoded or as a byte outside a well-formed sequence (an 8-bit
    // terminal reads 0x9B as CSI); a bidirectional embedding, override or
    // isolate (U+202A-U+202E, U+2066-U+2069), which would reorder the line.
    static std::string terminalFault(const std::string &text);

    [[noreturn]] static void fail(const std::string &what, const std::string &context);
};

#endif // FUZZCHECK_H
