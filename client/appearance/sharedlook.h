#ifndef SHAREDLOOK_H
#define SHAREDLOOK_H

#include <QColor>
#include <QString>

class QBoxLayout;
class QPushButton;
class QWidget;

// The look every frameless form shares: the font the style sheets name and
// the frame, title-bar and theme-colour rules.
class SharedLook
{
public:
    // Call once, after the application object exists (without one it does
    // nothing) and before any form is built: the sheets name "微软雅黑" /
    // "MicrosoftYaHei", which Linux lacks, so both are mapped to an installed
    // CJK font, then to a colour emoji font for the glyphs it lacks.
    static void setUp();

    // Loads Qt's own zh_CN translations (Debian's qttranslations5-l10n) for
    // the standard dialogs and buttons. False when they are not installed.
    static bool installTranslations();

    // The font family the two names resolve to, empty when no CJK font was found.
    static QString cjkFamily();

    // The theme colour every window starts with.
    static QString defaultThemeColor();

    // The sheet of a form whose widgets are named with prefix P (P_widget,
    // P_top, P_con): universal font, shadow frame, central widget, title bar
    // and close button. weighted selects the bold form of the font rule.
    static QString frameSheet(const QString &prefix, bool weighted = true);

    // The rule a form sets on its own central widget when the theme changes,
    // followed by titleRules(color).
    static QString themeRule(const QString &objectName, const QString &color);

    // The rules of the minimise button pushButton_min in the title bar named
    // bar, drawn like the close button beside it.
    static QString minimiseRules(const QString &bar);

    // Adds the minimise button pushButton_min to the title-bar layout bar,
    // just before the widget close, and appends minimiseRules(barName) to
    // the sheet of sheetOwner. The caller connects its click.
    static QPushButton *addMinimiseButton(QWidget *sheetOwner, const QString &barName, QBoxLayout *bar,
                                          QWidget *close, const QString &toolTip);

    // For a colour on which white title texts and close crosses would be hard
    // to read: rules that make them dark. Empty for every other colour.
    static QString titleRules(const QString &color);

    // The colour a theme string names: rgb(R, G, B) with decimal components
    // 0 to 255, blanks allowed around them. Invalid for anything else.
    static QColor parseColor(const QString &color);

    // Contrast of two colours by their relative luminance, 1 to 21.
    static double contrastRatio(const QColor &a, const QColor &b);

    // Whether white title texts need to turn dark on this theme colour.
    static bool needsDarkTitles(const QColor &theme);
};

#endif // SHAREDLOOK_H
