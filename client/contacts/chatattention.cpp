#include "chatattention.h"

#include <algorithm>

#include <QApplication>
#include <QIcon>
#include <QWidget>

#include "systemtray.h"

namespace {
// Characters of a notification line; longer text is cut with an ellipsis.
constexpr int kMaxLineChars = 80;

bool isLineBreak(QChar c)
{
    return c == '\n' || c == '\r' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator;
}
} // namespace

constexpr int ChatAttention::kBurstMs;

ChatAttention::ChatAttention(QWidget *home)
    : QObject(home)
    , m_home(home)
{
    m_burst.setSingleShot(true);
    m_burst.setInterval(kBurstMs);
    connect(&m_burst, &QTimer::timeout, this, &ChatAttention::flush);
}

QString ChatAttention::plainLine(const QString &text)
{
    int start = 0;
    int end = 0;
    // The first line with anything but blanks on it.
    while (start < text.size()) {
        end = start;
        while (end < text.size() && !isLineBreak(text.at(end)))
            ++end;
        if (!text.midRef(start, end - start).trimmed().isEmpty())
            break;
        start = end + 1;
    }
    QString line;
    line.reserve(std::max(0, std::min(end - start, kMaxLineChars)) + 1);
    for (int i = start; i < end && i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.category() == QChar::Other_Control)
            continue;
        if (line.size() >= kMaxLineChars) {
            // Never end on half of a surrogate pair.
            if (line.at(line.size() - 1).isHighSurrogate())
                line.chop(1);
            line += QChar(0x2026);
            break;
        }
        // Full-width forms: the same look, never a tag or an entity.
        if (c == '<')
            line += QChar(0xFF1C);
        else if (c == '>')
            line += QChar(0xFF1E);
        else if (c == '&')
            line += QChar(0xFF06);
        else
            line += c;
    }
    return line.trimmed();
}

void ChatAttention::onUnreadMessage(QWidget *window, QString uuid, QString nickname, QString text)
{
    QWidget *target = window->isVisible() ? window : m_home->window();
    if (!m_targets.contains(target))
        m_targets.append(target);
    m_lastUuid = uuid;
    m_lastNickname = nickname;
    m_lastText = text;
    // Not restarted by later messages: a long flood still gets attention.
    if (!m_burst.isActive())
        m_burst.start();
}

void ChatAttention::flush()
{
    const QList<QPointer<QWidget>> targets = std::move(m_targets);
    m_targets.clear();
    for (const QPointer<QWidget> &target : targets) {
        // Seen meanwhile: nothing to draw the user to.
        if (target == nullptr || target->isActiveWindow())
            continue;
        QApplication::alert(target);
        emit sigAlerted(target);
    }
    notify(m_lastUuid, m_lastNickname, m_lastText);
}

void ChatAttention::setTray(SystemTray *tray)
{
    if (m_tray != nullptr)
        disconnect(m_tray, nullptr, this, nullptr);
    m_tray = tray;
    if (tray != nullptr)
        connect(tray, &SystemTray::sigMessageClicked, this, &ChatAttention::onMessageClicked);
}

void ChatAttention::notify(const QString &uuid, const QString &nickname, const QString &text)
{
    if (m_tray == nullptr || !m_tray->available())
        return;
    m_notifiedUuid = uuid;
    m_tray->showMessage(plainLine(nickname), plainLine(text));
}

void ChatAttention::onMessageClicked()
{
    if (!m_notifiedUuid.isEmpty())
        emit sigOpenChat(m_notifiedUuid);
}
