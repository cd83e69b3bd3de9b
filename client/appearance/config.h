#ifndef CONFIG_H
#define CONFIG_H

#include <vector>

#include <QString>

#include "singleton.h"

// The application's settings: only the preset theme colours, in display order.
class Config
{
public:
    std::vector<QString> colorList;

private:
    friend class Singleton<Config>;
    Config();

    void initColors();
};

#endif // CONFIG_H
