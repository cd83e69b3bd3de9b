/*
 * Runs a Python script as a child process and reads the lines it prints. start waits for a line
 * beginning "PORT " and returns the number after it. next returns the rest of the next line with a
 * given prefix, and nextReceived decodes the JSON string on the next "RECV " line. Before start,
 * or when the script failed to start, every read returns null.
 */
#include "recordingserver.h"

#include "testtime.h"

#include <QJsonArray>
#include <QJsonDocument>

int RecordingServer::start()
{
    m_process = std::make_unique<ChildProcess>(std::vector<std::string>{SYSTEM_PYTHON, "-u", RECORDING_SERVER});
    if (!m_process->started())
        return 0;
    // The port line is awaited for up to 20000 ms; if it is missing or not a number, toInt gives
    // 0, the same value as a failed start.
    return next("PORT ", 20000).trimmed().toInt();
}

QByteArray RecordingServer::next(const QByteArray &prefix, int timeoutMs)
{
    if (!m_process)
        return QByteArray();
    const std::string line = m_process->waitFor(prefix.toStdString(), TestTime::ms(timeoutMs));
    if (line.empty())
        return QByteArray();
    // Not null, also when nothing follows the prefix.
    return QByteArray(line.data() + prefix.size(), int(line.size()) - prefix.size());
}

QString RecordingServer::nextReceived(int timeoutMs)
{
    const QByteArray json = next("RECV ", timeoutMs);
    if (json.isNull())
        return QString();
    // The line holds one JSON string; wrap it to parse it.
    const QJsonDocument doc = QJsonDocument::fromJson("[" + json + "]");
    return doc.array().at(0).toString();
}
