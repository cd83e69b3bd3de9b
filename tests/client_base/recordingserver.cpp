#include "recordingserver.h"

#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QJsonArray>

RecordingServer::RecordingServer()
{
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
}

RecordingServer::~RecordingServer()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(10000);
    }
}

int RecordingServer::start()
{
    m_process.start(QStringLiteral(SYSTEM_PYTHON), {QStringLiteral("-u"), QStringLiteral(RECORDING_SERVER)});
    if (!m_process.waitForStarted(10000))
        return 0;
    return next("PORT ", 20000).trimmed().toInt();
}

QByteArray RecordingServer::next(const QByteArray &prefix, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        int nl;
        while ((nl = m_pending.indexOf('\n')) >= 0) {
            const QByteArray line = m_pending.left(nl);
            m_pending.remove(0, nl + 1);
            if (line.startsWith(prefix))
                return line.mid(prefix.size());
        }
        if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning)
            return QByteArray();
        if (m_process.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))))
            m_pending += m_process.readAllStandardOutput();
    }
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
