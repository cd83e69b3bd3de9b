// A second floor for the console benchmark: libwebsocket delivering the flood,
// each frame's text written unparsed and buffered. The gap between this and
// chat_console is the console's own work; the gap to the plain reader is the
// library's.
#ifndef BENCH_CONSOLE_LIBREADER_H
#define BENCH_CONSOLE_LIBREADER_H

class LibReader
{
public:
    // Runs until `messages` frames have been written; the reader's exit status.
    static int run(unsigned short port, long messages);
};

#endif
