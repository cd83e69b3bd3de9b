// The floor of the console benchmark: connects, greets, and writes the text of
// every received frame to standard output as it is, unparsed.
#ifndef BENCH_CONSOLE_PLAINREADER_H
#define BENCH_CONSOLE_PLAINREADER_H

class PlainReader
{
public:
    // Runs until the connection ends; the exit status of the reader process.
    static int run(unsigned short port);
};

#endif
