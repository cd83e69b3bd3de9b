// Renders every registered scene (or those named) to OUTDIR/<scene>.png, the
// widget drawn over a neutral backdrop so translucent frames stay visible.
#include <cstdio>
#include <cstring>
#include <memory>

#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QPixmap>
#include <QStringList>
#include <QWidget>

#include "renderscenes.h"
#include "sharedlook.h"

namespace {
bool asksForHelp(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)
            return true;
    }
    return false;
}

void usage(FILE *out)
{
    std::fprintf(out, "usage: render_forms OUTDIR [scene ...]\n"
                      "Draws each scene (all when none is named) to OUTDIR/<scene>.png.\n"
                      "  -h, --help  this text\n"
                      "scenes:");
    for (const auto &s : RenderScenes::all())
        std::fprintf(out, " %s", s.name.c_str());
    std::fprintf(out, "\n");
}
} // namespace

int main(int argc, char *argv[])
{
    // Answered before the application object, which would need a display.
    if (asksForHelp(argc, argv)) {
        usage(stdout);
        return 0;
    }
    QApplication app(argc, argv);
    // What is left once the toolkit took its own options; no option is a folder.
    const QStringList args = app.arguments().mid(1);
    if (args.isEmpty() || args.first().startsWith('-')) {
        usage(stderr);
        return 2;
    }
    SharedLook::setUp();
    const QString outDir = args.first();
    const QStringList wanted = args.mid(1);
    QDir().mkpath(outDir);

    int written = 0;
    for (const auto &scene : RenderScenes::all()) {
        const QString name = QString::fromStdString(scene.name);
        if (!wanted.isEmpty() && !wanted.contains(name))
            continue;
        std::unique_ptr<QWidget> w(scene.make());
        w->show();
        for (int i = 0; i < 5; ++i)
            QApplication::processEvents();
        const QPixmap shot = w->grab();
        // At a scale factor (QT_SCALE_FACTOR=2) the picture keeps every device pixel.
        const qreal ratio = shot.devicePixelRatio();
        QPixmap canvas(shot.size() + QSize(40, 40) * ratio);
        canvas.setDevicePixelRatio(ratio);
        canvas.fill(QColor(236, 239, 243));
        QPainter(&canvas).drawPixmap(20, 20, shot);
        const QString path = outDir + "/" + name + ".png";
        if (!canvas.save(path)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
        std::printf("%s\n", qPrintable(path));
        ++written;
    }
    return written > 0 ? 0 : 1;
}
