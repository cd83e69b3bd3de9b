/*
 * Creates one process-wide QApplication on first call, defaulting to the offscreen platform when
 * none is set.
 */
#include "fuzzapplication.h"

#include <QApplication>

void FuzzApplication::ensure()
{
    static int argc = 1;
    static char name[] = "fuzz";
    static char *argv[] = {name, nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication app(argc, argv);
}
