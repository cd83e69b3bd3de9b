#ifndef SHAREDLOOK_H
#define SHAREDLOOK_H

#include <QString>

// The look every frameless form shares: the font the style sheets name and
// the frame, title-bar and theme-colour rules.
class SharedLook
{
public:
    // Call once, after the application object exists (without one it does
    // nothing) and before any form is built: the sheets name "微软雅黑" /
    // "MicrosoftYaHei", which Linux lacks, so both are mapped to an installed
    // CJK font.
    static void setUp();

    // The font family the two names resolve to, empty when no CJK font was found.
    static QString cjkFamily();

    // The theme colour every window starts with.
    static QString defaultThemeColor();

    // The sheet of a form whose widgets are named with prefix P (P_widget,
    // P_top, P_con): universal font, shadow frame, central widget, title bar
    // and close button. weighted selects the bold form of the font rule.
    static QString frameSheet(const QString &prefix, bool weighted = true);

    // The rule a form sets on its own central widget when the theme changes.
    static QString themeRule(const QString &objectName, const QString &color);
};

#endif // SHAREDLOOK_H
