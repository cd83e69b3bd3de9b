#include <cstdio>
#include <cstring>

#include <QApplication>

#include "cliententry.h"
#include "config.h"
#include "sharedlook.h"
#include "singleton.h"

namespace {
const char *const kUsage =
    "usage: chat_client [--no-history] [HOST PORT]\n"
    "Desktop chat client: logs in, then connects to HOST on PORT\n"
    "(both or neither; default 127.0.0.1 9753).\n"
    "  --no-history  keep no chat history (also: history/keep=false in the settings)\n"
    "  -h, --help    this text\n"
    "Debug lines on standard error: QT_LOGGING_RULES=\"mivo.client.debug=true\"\n";

bool asksForHelp(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)
            return true;
    }
    return false;
}
} // namespace

int main(int argc, char *argv[])
{
    // Before the application object: it needs no display to answer.
    if (asksForHelp(argc, argv)) {
        std::printf("%s", kUsage);
        return 0;
    }
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    // Takes out the toolkit's own options first.
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName("MIVO");
    QCoreApplication::setApplicationName("chat_client");
    SharedLook::installTranslations();
    // Before any form exists: the style sheets' font names need mapping, and
    // every window starts in the theme colour kept from the last run.
    SharedLook::setUp();
    Singleton<Config>::getInstance()->keepAcrossRuns();
    return ClientEntry::run(QApplication::arguments());
}
