#ifndef RECORDINGSERVER_H
#define RECORDINGSERVER_H

#include <memory>

#include <QByteArray>
#include <QString>

#include "childprocess.h"

// The Python recording peer (recording_server.py) as a child process.
class RecordingServer
{
public:
    // Starts the peer and waits (bounded) for its port; 0 when it did not start.
    int start();
    // The next printed line that starts with prefix, without the prefix; waits
    // at most timeoutMs. Null when none came.
    QByteArray next(const QByteArray &prefix, int timeoutMs = 15000);
    // The text of the next received message.
    QString nextReceived(int timeoutMs = 15000);

private:
    std::unique_ptr<ChildProcess> m_process;
};

#endif // RECORDINGSERVER_H
