#include "sharedlook.h"

#include <QCoreApplication>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QStringList>

namespace {
// Preferred first; fonts-wqy-microhei is what the set-up installs.
const char *const kCandidates[] = {"WenQuanYi Micro Hei", "Noto Sans CJK SC", "Source Han Sans SC",
                                   "Droid Sans Fallback"};
const char *const kNamedFamilies[] = {"微软雅黑", "MicrosoftYaHei", "Microsoft YaHei"};

QString findCjkFamily()
{
    // The font database needs the GUI application.
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()) == nullptr)
        return QString();
    const QStringList installed = QFontDatabase().families();
    for (const char *name : kCandidates) {
        const QString family = QString::fromUtf8(name);
        if (installed.contains(family, Qt::CaseInsensitive))
            return family;
    }
    return QString();
}
} // namespace

void SharedLook::setUp()
{
    const QString family = cjkFamily();
    if (family.isEmpty())
        return; // the toolkit's own fallback is all we have
    for (const char *name : kNamedFamilies) {
        const QString named = QString::fromUtf8(name);
        if (!QFont::substitutes(named).contains(family))
            QFont::insertSubstitution(named, family);
    }
}

QString SharedLook::cjkFamily()
{
    return findCjkFamily();
}

QString SharedLook::defaultThemeColor()
{
    return QStringLiteral("rgb(22, 154, 218)");
}

QString SharedLook::frameSheet(const QString &prefix, bool weighted)
{
    const QString font = weighted ? QStringLiteral("font: 75 9pt \"微软雅黑\";")
                                  : QStringLiteral("font: 9pt \"微软雅黑\";");
    return QStringLiteral(
               "*{%2}\n"
               "#%1_widget{border-image: url(:/sys/back.png) 5; border-radius: 2px;}\n"
               "#centralwidget{border-radius: 2px; background-color: %3;}\n"
               "#%1_top{border-top-left-radius: 2px; border-top-right-radius: 2px;}\n"
               "#%1_top *{color: #fff; font-size: 10pt;}\n"
               "#%1_top QPushButton#pushButton_close{background-image: url(:/sys/titlebar_btn_close.png);"
               " width: 46px; height: 20px; border: none; background-repeat: none;}\n"
               "#%1_top QPushButton#pushButton_close:hover{background-image: url(:/sys/titlebar_btn_close.png);"
               " margin-left: -46px; width: 46px; height: 20px; border: none;}\n"
               "#%1_con{background-color: rgb(255, 255, 255); border-bottom-left-radius: 2px;"
               " border-bottom-right-radius: 2px;}\n")
        .arg(prefix, font, defaultThemeColor());
}

QString SharedLook::themeRule(const QString &objectName, const QString &color)
{
    return QStringLiteral("#%1{background-color:%2;}").arg(objectName, color);
}
