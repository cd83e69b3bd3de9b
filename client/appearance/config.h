#ifndef CONFIG_H
#define CONFIG_H

#include <vector>

#include <QByteArray>
#include <QString>

#include "singleton.h"

class QObject;

// The application's settings: the preset theme colours in display order, the
// current theme colour and the remembered login name. Only after
// keepAcrossRuns() are they read from and written to the user's settings;
// until then the theme colour lives in memory.
class Config
{
public:
    std::vector<QString> colorList;

    // Reads what the last run kept and keeps every later change.
    void keepAcrossRuns();
    bool keptAcrossRuns() const { return m_kept; }

    // The theme colour windows take when they are made; the default until changed.
    QString themeColor() const;
    // A colour that is not a theme colour string is ignored.
    void setThemeColor(const QString &color);
    // Gives a window made now the current colour through its
    // onThemeColorChange(QString) slot; leaves it alone at the default.
    void applyTheme(QObject *window) const;

    // The login name kept from an earlier run; null when none is kept. Only
    // kept across runs: in memory nothing is remembered.
    QString rememberedNickname() const;
    void rememberNickname(const QString &nickname);
    void forgetNickname();

    // The server typed in the login dialog ("host:port"), kept across runs
    // only; null when none is kept.
    QString rememberedServer() const;
    void rememberServer(const QString &server);

    // Size and place of a window (QWidget::saveGeometry) by name: "main",
    // "picker", or a chat window by its peer's nickname (chatKey). Kept
    // across runs only; empty when none is kept. Only the newest
    // kKeptChatWindows chat windows are kept.
    static constexpr int kKeptChatWindows = 200;
    static QString chatKey(const QString &nickname);
    QByteArray windowGeometry(const QString &name) const;
    void keepWindowGeometry(const QString &name, const QByteArray &geometry);

    // Whether chat history is kept between runs: only when settings are, and
    // unless the setting history/keep says false.
    bool keepsHistory() const;

private:
    friend class Singleton<Config>;
    Config();

    void initColors();

    QString m_themeColor;
    bool m_kept = false;
};

#endif // CONFIG_H
