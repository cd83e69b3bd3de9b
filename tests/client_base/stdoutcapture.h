#ifndef STDOUTCAPTURE_H
#define STDOUTCAPTURE_H

#include <QByteArray>

// Collects what is written to standard output (file descriptor 1) between
// construction and take(), from any thread.
class StdoutCapture
{
public:
    StdoutCapture();
    ~StdoutCapture();
    QByteArray take();

private:
    int m_saved = -1;
    int m_file = -1;
};

#endif // STDOUTCAPTURE_H
