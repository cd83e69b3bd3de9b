#include <cstdio>
#include <cstring>
#include <initializer_list>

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
    "  --version     the program's version\n"
    "Qt's own options (-platform, -style, ...) are accepted too.\n"
    "Debug lines on standard error: QT_LOGGING_RULES=\"mivo.client.debug=true\"\n";

bool hasArgument(int argc, char *argv[], std::initializer_list<const char *> names)
{
    for (int i = 1; i < argc; ++i) {
        for (const char *name : names) {
            if (std::strcmp(argv[i], name) == 0)
                return true;
        }
    }
    return false;
}

// The first argument that looks like an option but is neither ours nor one the
// toolkit took out, or empty: it must not be read as a host or a port.
QString unknownOption(const QStringList &args)
{
    for (int i = 1; i < args.size(); ++i) {
        if (args.at(i).startsWith('-') && args.at(i) != ClientEntry::NO_HISTORY)
            return args.at(i);
    }
    return QString();
}
} // namespace

int main(int argc, char *argv[])
{
    // Before the application object: it needs no display to answer.
    if (hasArgument(argc, argv, {"--help", "-h"})) {
        std::printf("%s", kUsage);
        return 0;
    }
    if (hasArgument(argc, argv, {"--version"})) {
        std::printf("chat_client " MIVO_VERSION "\n");
        return 0;
    }
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    // Takes out the toolkit's own options first.
    QApplication app(argc, argv);
    const QString unknown = unknownOption(QApplication::arguments());
    if (!unknown.isEmpty()) {
        std::fprintf(stderr, "chat_client: unknown option '%s'\n%s", qPrintable(unknown), kUsage);
        return 2;
    }
    QCoreApplication::setOrganizationName("MIVO");
    QCoreApplication::setApplicationName("chat_client");
    SharedLook::installTranslations();
    // Before any form exists: the style sheets' font names need mapping, and
    // every window starts in the theme colour kept from the last run.
    SharedLook::setUp();
    Singleton<Config>::getInstance()->keepAcrossRuns();
    return ClientEntry::run(QApplication::arguments());
}
