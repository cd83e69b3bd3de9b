// Renders every registered scene (or those named) to OUTDIR/<scene>.png, the
// widget drawn over a neutral backdrop so translucent frames stay visible.
#include <cstdio>
#include <memory>

#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QPixmap>
#include <QStringList>
#include <QWidget>

#include "renderscenes.h"
#include "sharedlook.h"

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    SharedLook::setUp();
    const QStringList args = app.arguments().mid(1);
    if (args.isEmpty()) {
        std::fprintf(stderr, "usage: render_forms OUTDIR [scene ...]\nscenes:");
        for (const auto &s : RenderScenes::all())
            std::fprintf(stderr, " %s", s.name.c_str());
        std::fprintf(stderr, "\n");
        return 2;
    }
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
        QPixmap canvas(shot.size() + QSize(40, 40));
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
