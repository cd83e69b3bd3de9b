/*
 * Points descriptor 1 at an unlinked temporary file until take, which restores the saved
 * descriptor and reads the whole file back from its start. take sets m_file to -1, so a later take
 * and the destructor do nothing.
 */
#include "stdoutcapture.h"

#include <cstdio>
#include <cstdlib>

#include <unistd.h>

StdoutCapture::StdoutCapture()
{
    // Flushing first keeps output buffered before the capture out of the file.
    std::fflush(stdout);
    char name[] = "/tmp/stdoutcaptureXXXXXX";
    m_file = mkstemp(name);
    if (m_file < 0)
        return;
    unlink(name);
    m_saved = dup(STDOUT_FILENO);
    dup2(m_file, STDOUT_FILENO);
}

StdoutCapture::~StdoutCapture()
{
    take();
}

QByteArray StdoutCapture::take()
{
    if (m_file < 0)
        return QByteArray();
    // Flushing again pushes stdio's buffer into the file before descriptor 1 is restored.
    std::fflush(stdout);
    dup2(m_saved, STDOUT_FILENO);
    close(m_saved);
    QByteArray out;
    lseek(m_file, 0, SEEK_SET);
    char buf[4096];
    ssize_t n;
    while ((n = read(m_file, buf, sizeof buf)) > 0)
        out.append(buf, int(n));
    close(m_file);
    m_file = -1;
    return out;
}
