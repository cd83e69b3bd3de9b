/*
 * Holds the application's settings in one object made by Singleton. Until keepAcrossRuns() every
 * setter changes memory only, and every remembered value reads as empty or null. After it, each
 * call opens a fresh QSettings on the application's default settings store. Only the theme colour
 * lives in a member, and it is checked with SharedLook::parseColor whether it comes from
 * setThemeColor or from the stored file.
 */
#include "config.h"

#include <QMetaObject>
#include <QSettings>
#include <QStringList>
#include <QUrl>

#include "sharedlook.h"

namespace {
const char *const kThemeKey = "theme/color";
const char *const kNicknameKey = "login/nickname";
const char *const kHistoryKey = "history/keep";
const char *const kServerKey = "login/server";
const char *const kWindowsGroup = "windows/";
// Chat windows kept, newest first.
const char *const kChatOrderKey = "windows/chatOrder";
} // namespace

Config::Config()
    : m_themeColor(SharedLook::defaultThemeColor())
{
    initColors();
}

void Config::initColors()
{
    // The first entry is the forms' default colour.
    const char *const presets[] = {
        "rgb(22, 154, 218)", "rgb(40, 138, 221)", "rgb(49, 166, 107)", "rgb(218, 67, 78)",
        "rgb(229, 98, 129)", "rgb(177, 99, 159)", "rgb(107, 81, 192)", "rgb(89, 92, 160)",
        "rgb(48, 116, 193)", "rgb(0, 130, 154)",  "rgb(21, 156, 119)", "rgb(79, 176, 172)",
        "rgb(122, 197, 196)", "rgb(155, 183, 214)", "rgb(128, 77, 77)", "rgb(240, 188, 89)",
    };
    // This order is the picker's button order; applyTheme compares colours as strings, so the
    // default entry must match defaultThemeColor() exactly, spaces included.
    for (const char *color : presets)
        colorList.push_back(QString::fromLatin1(color));
}

void Config::keepAcrossRuns()
{
    m_kept = true;
    QSettings settings;
    // The file may have been edited by hand: only a real colour string goes into a style sheet.
    const QString stored = settings.value(kThemeKey).toString();
    if (SharedLook::parseColor(stored).isValid())
        m_themeColor = stored;
}

bool Config::keepsHistory() const
{
    // A missing history/keep key counts as true.
    return m_kept && QSettings().value(kHistoryKey, true).toBool();
}

QString Config::themeColor() const
{
    return m_themeColor;
}

void Config::setThemeColor(const QString &color)
{
    if (!SharedLook::parseColor(color).isValid())
        return;
    m_themeColor = color;
    if (m_kept)
        QSettings().setValue(kThemeKey, color);
}

void Config::applyTheme(QObject *window) const
{
    // At the default the forms' own sheets already draw the colour.
    if (m_themeColor == SharedLook::defaultThemeColor())
        return;
    // DirectConnection runs the slot at once on this thread; a window without an invokable
    // onThemeColorChange(QString) is left unchanged, and the returned false is ignored.
    QMetaObject::invokeMethod(window, "onThemeColorChange", Qt::DirectConnection,
                              Q_ARG(QString, m_themeColor));
}

QString Config::rememberedNickname() const
{
    if (!m_kept)
        return QString();
    QSettings settings;
    if (!settings.contains(kNicknameKey))
        return QString();
    // Never null, so that a remembered empty name still counts as remembered.
    const QString name = settings.value(kNicknameKey).toString();
    return name.isNull() ? QString("") : name;
}

void Config::rememberNickname(const QString &nickname)
{
    if (m_kept)
        QSettings().setValue(kNicknameKey, nickname);
}

// Out-of-class definition of the constant, which any ODR-use of it needs before C++17.
constexpr int Config::kKeptChatWindows;

// E.g. "Al" percent-encodes to itself and gives "chat-416c"; after the prefix the hex step leaves
// only 0-9 and a-f.
QString Config::chatKey(const QString &nickname)
{
    // A nickname comes from the network: only safe characters in the key.
    return "chat-" + QString::fromLatin1(QUrl::toPercentEncoding(nickname).toHex());
}

QByteArray Config::windowGeometry(const QString &name) const
{
    return m_kept ? QSettings().value(kWindowsGroup + name).toByteArray() : QByteArray();
}

void Config::keepWindowGeometry(const QString &name, const QByteArray &geometry)
{
    if (!m_kept)
        return;
    QSettings settings;
    settings.setValue(kWindowsGroup + name, geometry);
    // Only chat windows are ranked, so the main and picker geometries are never evicted.
    if (!name.startsWith("chat-"))
        return;
    QStringList order = settings.value(kChatOrderKey).toStringList();
    order.removeAll(name);
    order.prepend(name);
    // The name moves to the front and the tail is trimmed, so the least recently saved chat window
    // goes first: with 200 already kept, saving a new one removes the geometry of the last name in
    // the list.
    while (order.size() > kKeptChatWindows)
        settings.remove(kWindowsGroup + order.takeLast());
    settings.setValue(kChatOrderKey, order);
}

QString Config::rememberedServer() const
{
    return m_kept ? QSettings().value(kServerKey).toString() : QString();
}

void Config::rememberServer(const QString &server)
{
    if (m_kept)
        QSettings().setValue(kServerKey, server);
}

void Config::forgetNickname()
{
    if (m_kept)
        QSettings().remove(kNicknameKey);
}
