/*
 * Gathers the look the forms share: font substitution toward installed CJK and emoji families,
 * Qt's Chinese translations, and style sheet text for frames, minimise buttons and the theme
 * colour. Colours are "rgb(r, g, b)" strings that parseColor turns into QColor. needsDarkTitles
 * compares a colour with white by relative luminance, so titleRules can switch title text and
 * buttons to dark. setUp and cjkFamily need a QGuiApplication.
 */
#include "sharedlook.h"

#include <QBoxLayout>
#include <QCoreApplication>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QPushButton>
#include <QRegularExpression>
#include <QTranslator>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <memory>

namespace {
// Preferred first; fonts-wqy-microhei is what the set-up installs.
const char *const kCandidates[] = {"WenQuanYi Micro Hei", "Noto Sans CJK SC", "Source Han Sans SC",
                                   "Droid Sans Fallback"};
// Family names that style sheets ask for, such as the font in frameSheet; setUp maps each one to
// the installed fallbacks.
const char *const kNamedFamilies[] = {"微软雅黑", "MicrosoftYaHei", "Microsoft YaHei"};
// Glyphs the CJK font lacks (emoji) come from here; fonts-noto-color-emoji.
const char *const kEmojiFamily = "Noto Color Emoji";

// The title bars of the forms: the chat window, the colour picker and the
// main form's title row and name lines.
const char *const kTitleBars[] = {"#chat_main_top", "#color_main_top", "#top_title", "#top_names"};
// Close buttons live in these title bars; the main form's name lines have none.
const char *const kCloseBars[] = {"#chat_main_top", "#color_main_top", "#top_title"};
// Dark enough for at least 3:1 on any colour where white falls below 3:1.
const char *const kDarkTitleText = "#333";
const double kMinTitleContrast = 3.0;

// Appends suffix to each of the first count selectors and joins them with commas:
// joined(kCloseBars, 3, " *") gives "#chat_main_top *, #color_main_top *, #top_title *".
QString joined(const char *const *bars, int count, const char *suffix)
{
    QStringList selectors;
    for (int i = 0; i < count; ++i)
        selectors << QString::fromLatin1(bars[i]) + QString::fromLatin1(suffix);
    return selectors.join(", ");
}

double channelLuminance(int value)
{
    const double c = value / 255.0;
    // sRGB channel linearisation: 0 maps to 0 and 255 to 1, with a straight segment near black.
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double relativeLuminance(const QColor &color)
{
    return 0.2126 * channelLuminance(color.red()) + 0.7152 * channelLuminance(color.green())
        + 0.0722 * channelLuminance(color.blue());
}

bool hasGuiApplication()
{
    // The font database needs the GUI application.
    return qobject_cast<QGuiApplication *>(QCoreApplication::instance()) != nullptr;
}

QString findCjkFamily()
{
    if (!hasGuiApplication())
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
    if (!hasGuiApplication())
        return;
    // The CJK family goes first, so it is tried before the emoji family.
    QStringList fallbacks;
    const QString cjk = cjkFamily();
    if (!cjk.isEmpty())
        fallbacks << cjk;
    const QString emoji = QString::fromLatin1(kEmojiFamily);
    if (QFontDatabase().families().contains(emoji, Qt::CaseInsensitive))
        fallbacks << emoji;
    // Without either the toolkit's own fallback is all we have.
    for (const char *name : kNamedFamilies) {
        const QString named = QString::fromUtf8(name);
        for (const QString &family : fallbacks) {
            // Existing substitutes are kept and not repeated, so calling setUp again adds nothing.
            if (!QFont::substitutes(named).contains(family))
                QFont::insertSubstitution(named, family);
        }
    }
}

bool SharedLook::installTranslations()
{
    QCoreApplication *app = QCoreApplication::instance();
    if (app == nullptr)
        return false;
    // The program speaks Chinese whatever the desktop's language: Qt's own
    // dialogs and buttons follow it. qt_zh_CN pulls in the module catalogues.
    auto translator = std::make_unique<QTranslator>();
    // Looks in Qt's translation directory for qt_ files named after the locale, such as
    // qt_zh_CN.qm; on failure the unique_ptr deletes the translator.
    if (!translator->load(QLocale(QLocale::Chinese, QLocale::China), "qt", "_",
                          QLibraryInfo::location(QLibraryInfo::TranslationsPath)))
        return false;
    translator->setParent(app); // lives as long as the application
    // After release the application owns the translator as its parent, even if installing fails.
    return QCoreApplication::installTranslator(translator.release());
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
    // %1 is the form's object-name prefix, e.g. "chat" selects #chat_widget, #chat_top and
    // #chat_con; %2 is the font rule for every widget; %3 is the default colour for
    // #centralwidget.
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

QString SharedLook::minimiseRules(const QString &bar)
{
    // bar is an object name without the '#', e.g. "chat_main_top"; the rules mirror those of the
    // close button.
    return QStringLiteral("\n#%1 QPushButton#pushButton_min{background-image: url(:/sys/titlebar_btn_min.png);"
                          " width: 46px; height: 20px; border: none; background-repeat: none;}\n"
                          "#%1 QPushButton#pushButton_min:hover{background-image: url(:/sys/titlebar_btn_min.png);"
                          " margin-left: -46px; width: 46px; height: 20px; border: none;}\n")
        .arg(bar);
}

QPushButton *SharedLook::addMinimiseButton(QWidget *sheetOwner, const QString &barName, QBoxLayout *bar,
                                           QWidget *close, const QString &toolTip)
{
    // Polished first, or the toolkit keeps the rules it parsed before.
    sheetOwner->ensurePolished();
    sheetOwner->setStyleSheet(sheetOwner->styleSheet() + minimiseRules(barName));
    // Named before the layout gives it a parent: the style sheet takes its
    // rules for a widget when it is parented, and keeps them.
    auto *minimise = new QPushButton;
    minimise->setObjectName("pushButton_min");
    minimise->setFocusPolicy(Qt::NoFocus);
    minimise->setToolTip(toolTip);
    // Placed just before the close button; if close is not in bar, indexOf gives -1 and the button
    // goes to the end.
    bar->insertWidget(bar->indexOf(close), minimise);
    return minimise;
}

QString SharedLook::themeRule(const QString &objectName, const QString &color)
{
    return QStringLiteral("#%1{background-color:%2;}").arg(objectName, color) + titleRules(color);
}

QString SharedLook::titleRules(const QString &color)
{
    const QColor theme = parseColor(color);
    // Malformed colours, and colours white reads well on, add nothing: the default rgb(22, 154,
    // 218) has a contrast of about 3.15 with white and keeps white titles.
    if (!theme.isValid() || !needsDarkTitles(theme))
        return QString();
    const int bars = int(std::size(kCloseBars));
    // Title text turns dark in all four bars; in the three bars with buttons, close and minimise
    // switch to dark images, including the minimise hover state that minimiseRules styles on its
    // own.
    return QStringLiteral("\n%1{color: %2;}\n%3{background-image: url(:/sys/titlebar_btn_close_dark.png);}"
                          "\n%4, %5{background-image: url(:/sys/titlebar_btn_min_dark.png);}")
        .arg(joined(kTitleBars, int(std::size(kTitleBars)), " *"), QString::fromLatin1(kDarkTitleText),
             joined(kCloseBars, bars, " QPushButton#pushButton_close"),
             joined(kCloseBars, bars, " QPushButton#pushButton_min"),
             joined(kCloseBars, bars, " QPushButton#pushButton_min:hover"));
}

QColor SharedLook::parseColor(const QString &color)
{
    // Anchored, with spaces allowed around the numbers: "rgb(22,154,218)" and "rgb( 22 , 154 , 218
    // )" match, while "#16a" and "rgba(...)" do not.
    static const QRegularExpression pattern(
        QStringLiteral("^rgb\\( *(\\d{1,3}) *, *(\\d{1,3}) *, *(\\d{1,3}) *\\)$"));
    const QRegularExpressionMatch match = pattern.match(color);
    if (!match.hasMatch())
        return QColor();
    int parts[3];
    for (int i = 0; i < 3; ++i) {
        parts[i] = match.captured(i + 1).toInt();
        if (parts[i] > 255)
            return QColor();
    }
    return QColor(parts[0], parts[1], parts[2]);
}

double SharedLook::contrastRatio(const QColor &a, const QColor &b)
{
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    // Lighter over darker, each plus 0.05, so the order of a and b does not matter; the ratio runs
    // from 1 for equal colours to 21 for black against white.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

bool SharedLook::needsDarkTitles(const QColor &theme)
{
    // E.g. rgb(240, 188, 89) has a luminance of about 0.55, giving 1.05 / 0.60 ≈ 1.75 with white,
    // below 3, so its titles go dark.
    return contrastRatio(theme, Qt::white) < kMinTitleContrast;
}
