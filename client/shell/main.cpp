#include <QApplication>

#include "cliententry.h"
#include "sharedlook.h"

int main(int argc, char *argv[])
{
    // Takes out the toolkit's own options first.
    QApplication app(argc, argv);
    // Before any form exists: the style sheets' font names need mapping.
    SharedLook::setUp();
    return ClientEntry::run(QApplication::arguments());
}
