#include "config.h"

Config::Config()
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
    for (const char *color : presets)
        colorList.push_back(QString::fromLatin1(color));
}
